/*
 * Makes one blocking exchange with a speech server per call and reduces failures to a single text.
 * voices and speak each build a client, fill a request and pass it to send, which notes the time
 * taken and the status line beside the result. When the transport fails, that status may decide
 * the text; otherwise http_error judges by the kind of error and the time. Server JSON is parsed
 * without exceptions, so a malformed body ends in a fallback text.
 */
#include "media/tts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "base/utf8.h"
#include "shell/log.h"
#include "translate/llm/client.h"

namespace varnel::tts {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Sent {
  std::variant<net::Reply, net::Error> result;
  std::optional<long> head_status;  // set once the status line arrived
  Clock::duration elapsed{};
};

Sent send(net::HttpClient& c, net::ClientRequest req) {
  Sent out{net::Error{}, std::nullopt, {}};
  // The callback writes to the local `out` by reference, so it must not run after this function
  // has returned.
  req.on_head = [&out](const net::Reply& head) {
    out.head_status = head.status;
    return true;
  };
  auto t0 = Clock::now();
  out.result = c.send(req);
  out.elapsed = Clock::now() - t0;
  return out;
}

// Gives null for a missing key and for a value that is no object, so lookups need no type test
// first. The pointer refers into `j`, which must outlive it.
const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

std::string endpoint(std::string_view url, std::string_view path) { return translate::llm::endpoint(url, path); }

Result<net::HttpClient> client(std::chrono::milliseconds total) {
  net::ClientOptions o;
  o.user_agent.clear();
  o.connect = kConnect;
  o.total = total;
  // A server may think for a long while before its first byte: only the
  // request limit ends the wait.
  o.stall = std::chrono::milliseconds(0);
  return net::http_client(std::move(o));
}

std::string http_error(const net::Error& error, Clock::duration elapsed) {
  using K = net::FailureKind;
  // The 100 ms are a margin for a limit that fires slightly early. A connect failure after 3.85 s
  // makes 3.95 s and counts as offline; one after 3.95 s makes 4.05 s and counts as a timeout.
  if (error.kind == K::Connect && elapsed + std::chrono::milliseconds(100) < kConnect) return "ttsOffline";
  if (error.kind == K::Connect || error.kind == K::Timeout || error.kind == K::Stalled) return "ttsTimeout";
  return error.message;
}

std::vector<std::string> voice_names(const json& voices) {
  std::vector<std::string> names;
  for (const auto& v : voices) {
    const json* name = &v;
    // The key's presence decides, not its type: {"id": 7, "name": "x"} picks the id and is then
    // dropped, without trying the name.
    if (v.is_object()) name = v.contains("id") ? &v["id"] : v.contains("name") ? &v["name"] : nullptr;
    if (name && name->is_string()) names.push_back(name->get<std::string>());
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string speech_body(std::string_view model, std::string_view voice, std::string_view text, double speed) {
  std::string m(base::trim_white_space(model));
  // nlohmann::json keeps its members in a sorted map.
  json body = {{"model", m.empty() ? "kokoro" : m},
               {"input", text},
               {"voice", voice},
               {"response_format", "mp3"},
               {"speed", speed}};
  // Invalid UTF-8 in the texts becomes the replacement character; the default handler would throw
  // here.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string speech_failure(long status, std::string_view body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) j = nullptr;
  const json* found = nullptr;
  // The first member found ends the search even when it is not a string, and then there is no
  // detail. For {"detail": "no voice"} both message lookups give null, and the plain `detail`
  // supplies the text.
  if (const json* e = member(j, "error")) found = member(*e, "message");
  if (!found)
    if (const json* d = member(j, "detail")) found = member(*d, "message");
  if (!found) found = member(j, "detail");
  if (!found) found = member(j, "error");
  std::string detail = found && found->is_string() ? found->get<std::string>() : "";
  std::string text = "ttsError: " + net::status_text(status) + " " + detail;
  // Without a detail the text ends in a blank, which the trim removes.
  return std::string(base::trim_white_space(text));
}

Result<std::vector<std::string>> voices(const std::string& url) {
  auto c = client(kVoiceList);
  if (!c) return fail(c.error());
  net::ClientRequest req;
  req.url = endpoint(url, "audio/voices");
  req.cap = net::kJsonCap;
  Sent s = send(*c, std::move(req));
  if (auto* e = std::get_if<net::Error>(&s.result)) {
    // The head came but the body did not: an unreadable list.
    if (!s.head_status) return fail(http_error(*e, s.elapsed));
    // A 404 or a success whose body failed to arrive still shows that a server answered, so it
    // counts as having no list rather than as offline or timed out.
    if (*s.head_status == 404 || (*s.head_status >= 200 && *s.head_status < 300)) return fail("ttsNoVoiceList");
    return fail(net::status_text(*s.head_status) + " from the server");
  }
  auto& res = std::get<net::Reply>(s.result);
  if (res.status == 404) return fail("ttsNoVoiceList");
  if (res.status < 200 || res.status > 299) return fail(net::status_text(res.status) + " from the server");
  // A failed parse yields a discarded value, which is no object, so the member lookup gives null
  // and the answer is "ttsNoVoiceList".
  json list = json::parse(res.body, nullptr, false);
  const json* v = member(list, "voices");
  if (!v || !v->is_array()) return fail("ttsNoVoiceList");
  return voice_names(*v);
}

Result<std::string> speak(const std::string& url, std::string_view model, std::string_view voice, std::string_view text,
                          double speed) {
  std::string body = speech_body(model, voice, text, speed);
  auto c = client();
  if (!c) return fail(c.error());
  net::ClientRequest req;
  req.method = "POST";
  req.url = endpoint(url, "audio/speech");
  req.cap = net::kSpeechCap;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  Sent s = send(*c, std::move(req));
  if (auto* e = std::get_if<net::Error>(&s.result)) {
    // An error answer whose body could not be read counts as one without a detail.
    if (s.head_status && (*s.head_status < 200 || *s.head_status > 299))
      return fail(speech_failure(*s.head_status, ""));
    // Also reached when a success status came but the body broke off: the status is then no
    // failure, so the transport error is what gets reported.
    return fail(http_error(*e, s.elapsed));
  }
  auto& res = std::get<net::Reply>(s.result);
  if (res.status < 200 || res.status > 299) return fail(speech_failure(res.status, res.body));
  if (res.body.empty()) return fail("ttsError: empty audio");
  // `res` refers into `s`, so without the move the audio would be copied.
  return std::move(res.body);
}

}  // namespace varnel::tts
