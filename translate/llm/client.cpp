#include "translate/llm/client.h"

#include <curl/curl.h>

#include <atomic>
#include <boost/beast/http/status.hpp>
#include <memory>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"

namespace varnel::translate::llm {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

std::atomic<long> g_connect_ms{0}, g_chat_ms{0}, g_list_ms{0};

long limit_ms(const std::atomic<long>& slot, long fallback) {
  long v = slot.load();
  return v > 0 ? v : fallback;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct Reply {
  long status = 0;
  std::string body;
  bool over_limit = false;
};

// Keeps the body up to kMaxReply bytes; past it the transfer is stopped.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* r = static_cast<Reply*>(out);
  if (r->body.size() + size * n > kMaxReply) {
    r->over_limit = true;
    return 0;
  }
  r->body.append(data, size * n);
  return size * n;
}

// A fresh handle with the connect and whole-request limits.
Result<CurlHandle> client(long total_ms) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CurlHandle h(ready ? curl_easy_init() : nullptr);
  if (!h) return fail("the HTTP client could not be created");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, limit_ms(g_connect_ms, 4000));
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, total_ms);
  return h;
}

// The text of a failed send: no connection first, then the time limit.
std::string http_error(CURL* h, CURLcode code, const char* detail) {
  curl_off_t connected = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "llmOffline";
    case CURLE_OPERATION_TIMEDOUT:
      return connected > 0 ? "llmTimeout" : "llmOffline";
    default:
      return *detail ? detail : curl_easy_strerror(code);
  }
}

Result<Reply> send(CurlHandle h, const std::string& url, const std::string* post_body) {
  Reply r;
  char detail[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r);
  if (post_body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  CURLcode code = curl_easy_perform(h.get());
  if (r.over_limit) return fail(std::string(kReplyTooLarge));
  if (code != CURLE_OK) return fail(http_error(h.get(), code, detail));
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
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
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string status_text(long code) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  std::string out = std::to_string(code);
  if (reason != "<unknown-status>") out.append(" ").append(reason.data(), reason.size());
  return out;
}

std::string chat_body(const Engine& engine, std::string_view system, std::string_view user, std::uint64_t max_tokens) {
  // nlohmann::json keeps its keys sorted, as the body is sent.
  nlohmann::json body = {
      {"model", engine.model},
      {"temperature", 0.3},
      {"max_tokens", max_tokens},
      {"reasoning_effort", "none"},
      {"messages", {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}}},
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> chat(const Engine& engine, std::string_view system, std::string_view user,
                         std::uint64_t max_tokens) {
  std::string body = chat_body(engine, system, user, max_tokens);
  std::string url = endpoint(engine.url, "chat/completions");
  base::MutexLock lock(MODEL);
  auto h = client(limit_ms(g_chat_ms, 300000));
  if (!h) return fail(h.error());
  auto reply = send(std::move(*h), url, &body);
  if (!reply) return fail(reply.error());
  json parsed;
  try {
    parsed = json::parse(reply->body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (is_success(reply->status)) {
    json::json_pointer content("/choices/0/message/content");
    if (parsed.contains(content) && parsed.at(content).is_string()) return parsed.at(content).get<std::string>();
    return std::string();
  }
  json message;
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
  auto h = client(limit_ms(g_list_ms, 6000));
  if (!h) return fail(h.error());
  auto reply = send(std::move(*h), endpoint(url, "models"), nullptr);
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status)) return fail(status_text(reply->status) + " from the server");
  std::vector<std::string> ids;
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
  std::erase_if(ids,
                [](const std::string& id) { return library::unicode_lower(id).find("embed") != std::string::npos; });
  return ids;
}

}  // namespace varnel::translate::llm
