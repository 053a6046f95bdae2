// The word tutor: what a picked expression means in its speech bubble.
//
// With a language model (an engine with a model) it asks for a tutor answer
// (one JSON object read from the reply's first "{" to its last "}", the
// whole reply as definition otherwise) or, brief, for a plain translation.
// Without one it translates the text, and the bubble when it differs,
// through translate_with. Keeps no state; blocks the calling (blocking-pool)
// thread for one model request or one translation.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/llm/client.h"

namespace varnel::learn {

struct Example {
  std::string text;
  std::string translation;
};

struct Lookup {
  std::string translation;
  std::string lemma;
  std::string reading;
  std::string part_of_speech;
  std::string definition;
  std::string sentence_translation;
  std::vector<Example> examples;
  std::string notes;
  std::string engine;  // "llm", "apple" or "offline"; never read from a reply
};

void to_json(nlohmann::ordered_json& j, const Lookup& l);

struct Request {
  std::string text;
  std::string sentence;
  std::string source, target;
  std::string source_name, target_name;
  std::optional<translate::llm::Engine> llm;
  bool offline = false;
  bool brief = false;
};

std::string tutor_system_prompt(std::string_view source_name, std::string_view target_name);
std::string tutor_user_prompt(std::string_view sentence, std::string_view text);

// A tutor reply read as a Lookup: the object between the first "{" and the
// last "}", or the whole trimmed reply as the definition.
Lookup read_tutor_reply(std::string_view reply);

Result<Lookup> lookup(const Request& r);

void register_commands();

}  // namespace varnel::learn
