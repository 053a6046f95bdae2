// The language-model client: chat completions and the model list of an
// OpenAI-compatible server at a base URL the user names.
//
// Every request builds its own libcurl handle (connect limit 4 s, whole
// request 300 s; the model list 6 s) and blocks the calling thread until
// the reply is in. Chat requests pass one at a time through llm::MODEL,
// held for the whole request; the model list takes no lock. Failures are
// short texts: "llmOffline" (no connection could be made), "llmTimeout",
// "llmNotOpenAI", "llmError: STATUS MESSAGE", or the library's own text.
// Never call from inside an async task.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "shell/result.h"

namespace varnel::translate::llm {

struct Engine {
  std::string url;    // base URL as typed
  std::string model;  // sent unchanged, also when empty
};

// An object with both keys (others ignored) or an array of exactly two
// texts [url, model]; anything else throws std::invalid_argument.
Engine engine_from_json(const nlohmann::ordered_json& j);

// A reply past this many bytes fails with kReplyTooLarge.
inline constexpr std::size_t kMaxReply = std::size_t(16) << 20;
inline constexpr std::string_view kReplyTooLarge =
    "The language model's reply is larger than 16 MiB. Check the server and the model, then try again.";

// Serializes chat requests; guards no data. Never destroyed.
extern base::Mutex& MODEL;

// BASE trimmed, trailing slashes and then one "/v1" removed, + "/v1/" + path.
std::string endpoint(std::string_view base, std::string_view path);

// Every run of white space collapsed to one space, none at the ends.
std::string one_line(std::string_view text);

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_text(long code);

// One chat completion; the reply's first choice's content, untrimmed
// (empty when the reply has none).
Result<std::string> chat(const Engine& engine, std::string_view system, std::string_view user,
                         std::uint64_t max_tokens);

// The compact request body of a chat, keys sorted.
std::string chat_body(const Engine& engine, std::string_view system, std::string_view user, std::uint64_t max_tokens);

// The server's model ids in its order, without embedding models.
Result<std::vector<std::string>> models(std::string_view url);

// Replaces the time limits (tests only); zero restores the defaults.
void set_limits_for_testing(std::chrono::milliseconds connect, std::chrono::milliseconds chat,
                            std::chrono::milliseconds list);

}  // namespace varnel::translate::llm
