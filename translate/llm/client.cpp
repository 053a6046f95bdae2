/*
 * Sends chat and model-list requests to a language-model server and turns the JSON replies into
 * plain values or short failure texts. Both paths build their URL with endpoint and go through
 * send, which maps transport failures to texts but passes on a reply of whatever HTTP status, so
 * chat and models judge the status themselves. The time limits are shared atomics read at the
 * start of a request; a change does not reach one already being sent.
 */
#include "translate/llm/client.h"

#include <atomic>
#include <memory>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "net/http_client.h"

namespace varnel::translate::llm {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

std::atomic<long> g_connect_ms{0}, g_chat_ms{0}, g_list_ms{0};

// Zero or less selects the fallback, which is how a zero from set_limits_for_testing brings the
// default back.
long limit_ms(const std::atomic<long>& slot, long fallback) {
  long v = slot.load();
  return v > 0 ? v : fallback;
}

// One request with the connect and whole-request limits.
Result<net::Reply> send(long total_ms, const std::string& url, const std::string* post_body) {
  net::ClientOptions o;
  o.user_agent.clear();
  o.connect = milliseconds(limit_ms(g_connect_ms, 4000));
  o.total = milliseconds(total_ms);
  o.stall = milliseconds(0);
  o.max_body = kMaxReply;
  auto client = net::http_client(std::move(o));
  if (!client) return fail("the HTTP client could not be created");
  net::ClientRequest req;
  req.url = url;
  if (post_body) {
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = *post_body;
  }
  auto out = client->send(req);
  if (auto* e = std::get_if<net::Error>(&out)) {
    // No connection first, then the time limit.
    if (e->kind == net::FailureKind::Connect) return fail("llmOffline");
    if (e->kind == net::FailureKind::Timeout) return fail("llmTimeout");
    return fail(e->message);
  }
  auto& reply = std::get<net::Reply>(out);
  // Checked before the reply is handed on, so neither chat nor models parses a body past the cap.
  if (reply.over_limit) return fail(std::string(kReplyTooLarge));
  return std::move(reply);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

base::Mutex& MODEL = *new base::Mutex;

Engine engine_from_json(const json& j) {
  auto text = [](const json& v) {
    if (!v.is_string()) throw std::invalid_argument("invalid type: expected a string");
    return v.get<std::string>();
  };
  if (j.is_object()) {
    // Both keys are checked first because operator[] on a const json has undefined behaviour for a
    // missing key.
    if (!j.contains("url")) throw std::invalid_argument("missing field `url`");
    if (!j.contains("model")) throw std::invalid_argument("missing field `model`");
    return {text(j["url"]), text(j["model"])};
  }
  if (j.is_array() && j.size() == 2) return {text(j[0]), text(j[1])};
  throw std::invalid_argument("invalid type: expected struct Engine");
}

void set_limits_for_testing(milliseconds connect, milliseconds chat, milliseconds list) {
  g_connect_ms = static_cast<long>(connect.count());
  g_chat_ms = static_cast<long>(chat.count());
  g_list_ms = static_cast<long>(list.count());
}

std::string endpoint(std::string_view base, std::string_view path) {
  std::string_view b = base::trim_white_space(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  // The slashes have to go first, or "host/v1/" would not match this suffix. It becomes "host/v1",
  // then "host", and with the path "models" ends as "host/v1/models"; plain "host" gives the same
  // result.
  if (b.size() >= 3 && b.substr(b.size() - 3) == "/v1") b.remove_suffix(3);
  std::string out(b);
  out += "/v1/";
  out += path;
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool gap = false;
  while (i < text.size()) {
    std::size_t len;
    auto cp = base::decode_utf8(text, i, len);
    if (base::is_white_space(cp)) {
      gap = true;
    } else {
      // A space is written just before the next visible character, and not while the output is
      // empty, so white space at either end vanishes: "  a \n b " becomes "a b".
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string status_text(long code) { return net::status_text(code); }

std::string chat_body(const Engine& engine, std::string_view system, std::string_view user, std::uint64_t max_tokens) {
  // nlohmann::json keeps its keys sorted, as the body is sent.
  nlohmann::json body = {
      {"model", engine.model},
      {"temperature", 0.3},
      {"max_tokens", max_tokens},
      {"reasoning_effort", "none"},
      {"messages", {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}}},
  };
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw out
  // of chat.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> chat(const Engine& engine, std::string_view system, std::string_view user,
                         std::uint64_t max_tokens) {
  std::string body = chat_body(engine, system, user, max_tokens);
  std::string url = endpoint(engine.url, "chat/completions");
  // The time limit starts in send, after the lock is taken, so time spent queueing behind another
  // chat does not count against it.
  base::MutexLock lock(MODEL);
  auto reply = send(limit_ms(g_chat_ms, 300000), url, &body);
  if (!reply) return fail(reply.error());
  json parsed;
  try {
    // Parsed before the status is looked at, since an error reply carries its message in the body
    // too. A body that is not JSON fails with the parser's text.
    parsed = json::parse(reply->body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (is_success(reply->status)) {
    // A missing choice or a content that is not text gives an empty string rather than a failure,
    // so callers must check for blank themselves, as learn_chapter does.
    json::json_pointer content("/choices/0/message/content");
    if (parsed.contains(content) && parsed.at(content).is_string()) return parsed.at(content).get<std::string>();
    return std::string();
  }
  json message;
  // Two shapes are read: {"error": {"message": "x"}} and {"error": "x"}. A value that is not text
  // leaves the message empty, and the trim below removes the space left behind it.
  json::json_pointer error_message("/error/message");
  if (parsed.contains(error_message))
    message = parsed.at(error_message);
  else if (parsed.is_object() && parsed.contains("error"))
    message = parsed["error"];
  std::string text = "llmError: " + status_text(reply->status) + " " +
                     (message.is_string() ? message.get<std::string>() : std::string());
  return fail(std::string(base::trim_white_space(text)));
}

Result<std::vector<std::string>> models(std::string_view url) {
  auto reply = send(limit_ms(g_list_ms, 6000), endpoint(url, "models"), nullptr);
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status)) return fail(status_text(reply->status) + " from the server");
  std::vector<std::string> ids;
  // A missing "data" or "id" makes at() throw, so a JSON reply of another shape ends in the same
  // failure as a body that is not JSON.
  try {
    auto list = json::parse(reply->body);
    const auto& data = list.at("data");
    if (!data.is_array()) return fail("llmNotOpenAI");
    for (const auto& item : data) {
      const auto& id = item.at("id");
      if (!id.is_string()) return fail("llmNotOpenAI");
      ids.push_back(id.get<std::string>());
    }
  } catch (const json::exception&) {
    return fail("llmNotOpenAI");
  }
  // Matches "embed" anywhere in the lower-cased id, so "My-Embed-1" is dropped; the ids that
  // remain keep their own case.
  std::erase_if(ids,
                [](const std::string& id) { return library::unicode_lower(id).find("embed") != std::string::npos; });
  return ids;
}

}  // namespace varnel::translate::llm
