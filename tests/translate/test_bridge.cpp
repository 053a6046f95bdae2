/*
 * Plays the system-translation service from a fixed script, choosing each answer from the target,
 * the source or the first text of the request. Replies are malloc'd C strings that the caller must
 * give back through release, so g_out is zero when none is outstanding. translate also stores its
 * raw request under g_mu, where test_bridge_last_request copies it. kBridge ties the functions
 * together, with status serving as prepare too.
 */
#include "tests/translate/test_bridge.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

namespace varnel::testing {
namespace {

std::atomic<int> g_out{0};
std::mutex g_mu;
std::string g_last;

char* hand_out(const std::string& text) {
  // The block must come from malloc, because release hands it to free; the extra byte carries the
  // terminating zero.
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  ++g_out;
  return out;
}

std::int32_t status(const char*, const char* target) {
  std::string t = target;
  if (t == "de") return 0;
  if (t == "fr") return 1;
  if (t == "es") return 2;
  if (t == "ja") return -1;
  return 7;
}

char* languages(const char* source) {
  std::string s = source;
  if (s == "bad") return hand_out(R"({"id":"es","status":2})");
  if (s == "nostatus") return hand_out(R"([{"id":"es","status":2},{"id":"fr"}])");
  return hand_out(
      "[{\"id\":\"zh-Hans\",\"status\":2},{\"id\":\"pt-BR\",\"status\":1},{\"id\":\"x\xff\",\"status\":-1}]");
}

char* translate(const char*, const char* target, const char* texts) {
  {
    std::lock_guard lock(g_mu);
    g_last = texts;
  }
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an array and
  // so gets "!bad input".
  auto request = nlohmann::json::parse(texts, nullptr, false);
  if (!request.is_array() || (!request.empty() && !request[0].is_string())) return hand_out("!bad input");
  auto first = request.empty() ? std::string() : request[0].get<std::string>();
  if (first == "notInstalled" || std::string(target) == "missing") return hand_out("!notInstalled");
  if (first == "short") return hand_out("[]");
  if (first == "garbled") return hand_out("nope");
  if (first == "numbers") return hand_out("[1]");
  if (first == "empty") return hand_out("");
  nlohmann::json reply = nlohmann::json::array();
  for (const auto& t : request) reply.push_back(std::string(target) + ":" + t.get<std::string>());
  return hand_out(reply.dump());
}

void release(char* text) {
  --g_out;
  std::free(text);
}

const translate::ffi::Bridge kBridge = {
    .status = &status, .languages = &languages, .translate = &translate, .free = &release, .prepare = &status};

}  // namespace

const translate::ffi::Bridge* test_bridge() { return &kBridge; }
int test_bridge_texts_out() { return g_out.load(); }
std::string test_bridge_last_request() {
  std::lock_guard lock(g_mu);
  return g_last;
}

}  // namespace varnel::testing
