/*
 * Explains or translates an expression picked from a manga speech bubble, by one of three routes
 * that all fill the same Lookup. With a language model set, a brief request asks for the bare
 * translation and a full one for a small lesson as JSON; without one, the expression goes through
 * plain translation. lookup trims the request and fills in a missing sentence before it picks the
 * route, so the route functions can count on both being non-empty. The registered command only
 * decodes the arguments and encodes the result.
 */
#include "translate/learn.h"

#include <stdexcept>

#include "base/utf8.h"
#include "shell/dispatcher.h"
#include "translate/command_args.h"
#include "translate/machine_text.h"

namespace varnel::learn {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::uint64_t kBriefTokens = 300;
// Larger than the brief limit because the reply is a whole JSON object with examples. A reply cut
// short no longer parses and ends up as plain text in `definition`.
constexpr std::uint64_t kTutorTokens = 900;

// The keys must match the ones lookup_from_json reads, since a renamed key would silently read as
// empty. The text is a pattern for the model and not valid JSON itself.
constexpr std::string_view kSkeleton =
    R"({"translation": "the expression translated as used here", "lemma": "its dictionary form, or empty if the same", )"
    R"("reading": "pronunciation guide (romaji, pinyin, IPA…), or empty", "part_of_speech": "noun, verb, idiom…", )"
    R"("definition": "what it means in this bubble, one or two sentences", "sentence_translation": "the whole bubble )"
    R"(translated", "examples": [{"text": "a short everyday example using it", "translation": "its translation"}, … )"
    R"(three in all], "notes": "register, slang, grammar or a common mistake — or empty"})";

// A missing key reads as empty; any other type than a string throws.
std::string text_field(const ojson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  // A null is also a wrong type, so a single null field makes read_tutor_reply give up on the
  // object and keep the raw text.
  if (!it->is_string()) throw std::invalid_argument(std::string("field ") + key + " is not a string");
  return it->get<std::string>();
}

// Leaves `engine` unset; read_tutor_reply fills it in, whatever the model may have written.
Lookup lookup_from_json(const ojson& o) {
  if (!o.is_object()) throw std::invalid_argument("not an object");
  Lookup l;
  l.translation = text_field(o, "translation");
  l.lemma = text_field(o, "lemma");
  l.reading = text_field(o, "reading");
  l.part_of_speech = text_field(o, "part_of_speech");
  l.definition = text_field(o, "definition");
  l.sentence_translation = text_field(o, "sentence_translation");
  if (auto it = o.find("examples"); it != o.end()) {
    if (!it->is_array()) throw std::invalid_argument("examples is not a list");
    for (const auto& e : *it) {
      if (!e.is_object()) throw std::invalid_argument("an example is not an object");
      l.examples.push_back({text_field(e, "text"), text_field(e, "translation")});
    }
  }
  l.notes = text_field(o, "notes");
  return l;
}

// Removes every plain double quote at both ends, paired or not. Curly quotes and quotes inside the
// text stay, and a text of nothing but quotes becomes empty.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// Sends only the expression, not the bubble around it, so both translation fields hold the same
// text.
Result<Lookup> brief_answer(const translate::llm::Engine& engine, const Request& r) {
  auto reply =
      translate::llm::chat(engine,
                           "Translate the " + r.source_name + " text from a manga speech bubble into natural " +
                               r.target_name + ". Reply with the translation only.",
                           r.text, kBriefTokens);
  if (!reply) return fail(reply.error());
  Lookup l;
  // Trimming comes first, because a line break after the closing quote would keep that quote from
  // being stripped.
  l.translation = strip_quotes(base::trim_white_space(*reply));
  l.sentence_translation = l.translation;
  l.engine = "llm";
  return l;
}

Result<Lookup> tutor_answer(const translate::llm::Engine& engine, const Request& r) {
  auto reply = translate::llm::chat(engine, tutor_system_prompt(r.source_name, r.target_name),
                                    tutor_user_prompt(r.sentence, r.text), kTutorTokens);
  if (!reply) return fail(reply.error());
  Lookup l = read_tutor_reply(*reply);
  // When the expression is the whole bubble, one translation serves for both. After a reply that
  // was not JSON both stay empty, as the text is in `definition`.
  if (l.sentence_translation.empty() && r.sentence == r.text) l.sentence_translation = l.translation;
  return l;
}

Result<Lookup> translation_answer(const Request& r) {
  translate::Texts texts{r.text};
  // The expression goes first and the bubble second, so the results are read back by position. A
  // bubble equal to the expression is not sent twice, and its single result fills both fields.
  if (r.sentence != r.text) texts.push_back(r.sentence);
  auto out = translate::translate_with(texts, r.source, r.target, {}, r.offline);
  if (!out) return fail(out.error());
  Lookup l;
  if (!out->empty()) {
    l.translation = out->front();
    l.sentence_translation = out->size() > 1 ? (*out)[1] : out->front();
  }
  // Must follow the same flag that was passed to translate_with, or the label would name the wrong
  // back end.
  l.engine = r.offline ? "offline" : "apple";
  return l;
}

}  // namespace

void to_json(ojson& j, const Lookup& l) {
  ojson examples = ojson::array();
  for (const auto& e : l.examples) examples.push_back({{"text", e.text}, {"translation", e.translation}});
  j = {{"translation", l.translation},
       {"lemma", l.lemma},
       {"reading", l.reading},
       {"part_of_speech", l.part_of_speech},
       {"definition", l.definition},
       {"sentence_translation", l.sentence_translation},
       {"examples", std::move(examples)},
       {"notes", l.notes},
       {"engine", l.engine}};
}

std::string tutor_system_prompt(std::string_view source_name, std::string_view target_name) {
  std::string s(source_name), t(target_name);
  return "You are a friendly language tutor. The learner speaks " + t + " and is learning " + s +
         " by reading manga. They picked an expression out of a speech bubble. Explain it as it is used in that "
         "bubble. Write every explanation and translation in " +
         t + "; write examples, the dictionary form and the expression itself in " + s +
         ". Answer with one JSON object and nothing else — no markdown, no code fences.";
}

std::string tutor_user_prompt(std::string_view sentence, std::string_view text) {
  return "Bubble: \"" + std::string(sentence) + "\"\nExpression: \"" + std::string(text) +
         "\"\n\nReply with this JSON object:\n" + std::string(kSkeleton);
}

Lookup read_tutor_reply(std::string_view reply) {
  std::string_view trimmed = base::trim_white_space(reply);
  Lookup l;
  bool read = false;
  auto open = trimmed.find('{');
  auto close = trimmed.rfind('}');
  // Cutting from the first "{" to the last "}" drops code fences or chatter around the object. The
  // order test matters for a reply such as "} {", where the length would wrap around.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value.
    auto parsed = ojson::parse(trimmed.substr(open, close - open + 1), nullptr, false);
    if (!parsed.is_discarded()) {
      try {
        l = lookup_from_json(parsed);
        read = true;
      } catch (const std::exception&) {
      }
    }
  }
  // A reply that can't be read is not an error: the learner still gets its full text as the
  // definition.
  if (!read) {
    l = Lookup{};
    l.definition = std::string(trimmed);
  }
  l.engine = "llm";
  return l;
}

Result<Lookup> lookup(const Request& in) {
  Request r = in;
  r.text = std::string(base::trim_white_space(in.text));
  if (r.text.empty()) return fail("nothing to look up");
  r.sentence = std::string(base::trim_white_space(in.sentence));
  // The routes compare sentence with text to tell whether there is a wider bubble, so both are
  // trimmed and an empty sentence becomes the text itself.
  if (r.sentence.empty()) r.sentence = r.text;
  // An engine without a model name counts as none and falls through to plain translation.
  if (r.llm && !r.llm->model.empty()) return r.brief ? brief_answer(*r.llm, r) : tutor_answer(*r.llm, r);
  return translation_answer(r);
}

void register_commands() {
  register_command("learn_lookup", [](Call& c) -> Result<json> {
    Request r;
    r.text = c.args.req<std::string>("text");
    r.sentence = c.args.req<std::string>("sentence");
    // The source and target values serve plain translation only, while the two names below go only
    // into the model prompts.
    r.source = c.args.req<std::string>("source");
    r.target = c.args.req<std::string>("target");
    r.source_name = c.args.req<std::string>("sourceName");
    r.target_name = c.args.req<std::string>("targetName");
    // A null leaves `llm` unset, which lookup takes as a request for plain translation.
    if (const json& raw = c.args.raw("llm"); !raw.is_null())
      r.llm = translate::decode_arg<translate::llm::Engine>(
          c, "llm", raw, [](const json& v) { return translate::llm::engine_from_json(v); });
    r.offline = c.args.opt<bool>("offline").value_or(false);
    r.brief = c.args.opt<bool>("brief").value_or(false);
    auto out = lookup(r);
    if (!out) return fail(out.error());
    return json(*out);
  });
}

}  // namespace varnel::learn
