// The language-model client against the scriptable fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/translate/fake_llm.h"
#include "translate/llm/client.h"

namespace {

using namespace varnel;
using nlohmann::json;
using varnel::testing::chat_reply;
using varnel::testing::FakeLlm;
using varnel::testing::free_port;

// Shortens the client's process-wide time limits for one scope, so that stalled servers fail
// within a second or so. The destructor calls the setter again with empty values, which keeps the
// short limits from reaching later tests even when an ASSERT leaves the test early.
struct ShortLimits {
  ShortLimits() {
    translate::llm::set_limits_for_testing(std::chrono::milliseconds(4000), std::chrono::milliseconds(800),
                                           std::chrono::milliseconds(800));
  }
  ~ShortLimits() { translate::llm::set_limits_for_testing({}, {}, {}); }
};

TEST(LlmText, EndpointsOneLineAndReasons) {
  const std::string b = "http://h:1/x";
  // Outer white space and trailing slashes go first, then one final "/v1", which the client adds
  // again itself. So "/v1/v1" loses one and gets one back, and "/V1" is kept as part of the path
  // because the comparison minds case.
  struct Case {
    std::string base, url;
  } cases[] = {
      {b, b + "/v1/chat/completions"},
      {b + "/", b + "/v1/chat/completions"},
      {b + "//", b + "/v1/chat/completions"},
      {b + "/v1", b + "/v1/chat/completions"},
      {b + "/v1/", b + "/v1/chat/completions"},
      {b + "/v1/v1", b + "/v1/v1/chat/completions"},
      {"  " + b + "/v1/ \n", b + "/v1/chat/completions"},
      {b + "/V1", b + "/V1/v1/chat/completions"},
      {"http://h/v1", "http://h/v1/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate::llm::endpoint(c.base, "chat/completions"), c.url) << c.base;
  // Runs of white space, U+3000 among them, shrink to one space, and the ends are trimmed.
  EXPECT_EQ(translate::llm::one_line("  one\n   two\u3000three\t"), "one two three");
  EXPECT_EQ(translate::llm::one_line(" \n "), "");
  EXPECT_EQ(translate::llm::status_text(404), "404 Not Found");
  EXPECT_EQ(translate::llm::status_text(502), "502 Bad Gateway");
  // A code without a known reason is shown as the bare number, with no trailing space.
  EXPECT_EQ(translate::llm::status_text(799), "799");
}

// Both forms must hold two strings. Unknown keys are ignored and an empty model is accepted, so
// callers have to check for that themselves.
TEST(LlmEngine, DecodesObjectOrPair) {
  auto e = translate::llm::engine_from_json(json::parse(R"({"url":"u","model":"m","extra":1})"));
  EXPECT_EQ(e.url, "u");
  EXPECT_EQ(e.model, "m");
  e = translate::llm::engine_from_json(json::parse(R"(["u2",""])"));
  EXPECT_EQ(e.url, "u2");
  EXPECT_EQ(e.model, "");
  // A missing key, a pair too short or too long, a number as the URL and two bare values. They
  // throw instead of returning a Result.
  for (const char* bad : {R"({"url":"u"})", R"(["u"])", R"(["u","m","x"])", R"({"url":1,"model":"m"})", "\"u\"", "7"})
    EXPECT_THROW(translate::llm::engine_from_json(json::parse(bad)), std::invalid_argument) << bad;
}

TEST(LlmModels, ListsIdsAndReportsEachFailure) {
  FakeLlm fake;
  fake.script(
      {{{"path", "/v1/models"},
        {"body", {{"data", {{{"id", "qwen"}}, {{"id", "text-Embed-3"}}, {{"id", "llama"}}, {{"id", "EMBEDDER"}}}}}}}});
  auto ids = translate::llm::models(" " + fake.base() + "/v1/ ");
  ASSERT_TRUE(ids) << ids.error();
  // Ids containing "embed" in any case are dropped; the rest keep the server's order.
  EXPECT_EQ(*ids, (std::vector<std::string>{"qwen", "llama"}));
  for (const auto& base : {fake.base(), fake.base() + "/", fake.base() + "//", fake.base() + "/v1"})
    EXPECT_TRUE(translate::llm::models(base)) << base;
  // However the base address is spelled, the request goes to the same path, with no doubled slash
  // or "/v1".
  for (const auto& r : fake.requests()) EXPECT_EQ(r["path"], "/v1/models");

  // A failing status is reported without the body, even an empty one. With a good status the body
  // must be JSON with a "data" list whose entries have an "id"; anything else gives
  // "llmNotOpenAI".
  struct Case {
    json reply;
    std::string error;
  } cases[] = {
      {{{"status", 404}, {"body", "nope"}}, "404 Not Found from the server"},
      {{{"status", 503}, {"body", ""}}, "503 Service Unavailable from the server"},
      {{{"body", {{"models", json::array()}}}}, "llmNotOpenAI"},
      {{{"body", {{"data", {{{"name", "x"}}}}}}}, "llmNotOpenAI"},
      {{{"body", "<html>"}}, "llmNotOpenAI"},
  };
  for (auto& c : cases) {
    // The path is the same for all rows, so it is added here. json::array makes the one-element
    // list explicit, because braces around a single JSON value can be taken as a copy of it.
    c.reply["path"] = "/v1/models";
    fake.script(json::array({c.reply}));
    auto r = translate::llm::models(fake.base());
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error(), c.error);
  }
  // An empty list is a valid answer, unlike a missing one.
  fake.script({{{"path", "/v1/models"}, {"body", {{"data", json::array()}}}}});
  EXPECT_TRUE(translate::llm::models(fake.base())->empty());

  EXPECT_EQ(translate::llm::models("http://127.0.0.1:" + std::to_string(free_port())).error(), "llmOffline");
  // Declared this late so that the cases above run with the normal limits; it stays in force to
  // the end of the test.
  ShortLimits limits;
  fake.script({{{"path", "/v1/models"}, {"stall", true}}});
  EXPECT_EQ(translate::llm::models(fake.base()).error(), "llmTimeout");
}

TEST(LlmChat, SendsTheBodyAndReadsEachReplyShape) {
  FakeLlm fake;
  // The address already ends in "/v1", and the path checked below shows it is not added twice.
  translate::llm::Engine engine{fake.base() + "/v1", "qwen-7b"};
  fake.script({chat_reply("1. Hello\n")});
  auto r = translate::llm::chat(engine, "sys \"q\"", "user\u2192é", 260);
  ASSERT_TRUE(r) << r.error();
  // The text comes back untouched, with its final line feed; trimming and parsing are up to the
  // caller.
  EXPECT_EQ(*r, "1. Hello\n");
  auto sent = fake.requests().back();
  EXPECT_EQ(sent["path"], "/v1/chat/completions");
  // Compared as raw text, not as parsed JSON, so a change in key order, spacing, escaping or
  // number format shows here.
  EXPECT_EQ(sent["body"],
            "{\"max_tokens\":260,\"messages\":[{\"content\":\"sys \\\"q\\\"\",\"role\":\"system\"},{\"content\":"
            "\"user\u2192é\",\"role\":\"user\"}],\"model\":\"qwen-7b\",\"reasoning_effort\":\"none\","
            "\"temperature\":0.3}");

  // Without usable content a successful reply is an empty text and not an error; 201 counts as
  // success too. On failure the message is "llmError: ", the status, a space and the server's own
  // words, trimmed at the end only: "  no such model" keeps its two spaces behind the separator,
  // and without any words the separator goes too.
  struct Case {
    json reply;
    bool ok;
    std::string text;
  } cases[] = {
      {{{"body", {{"choices", json::array()}}}}, true, ""},
      {{{"status", 201}, {"body", {{"choices", {{{"message", {{"content", 5}}}}}}}}}, true, ""},
      {{{"status", 400}, {"body", {{"error", {{"message", "context too long"}}}}}},
       false,
       "llmError: 400 Bad Request context too long"},
      {{{"status", 400}, {"body", {{"error", "bad model"}}}}, false, "llmError: 400 Bad Request bad model"},
      {{{"status", 400}, {"body", {{"error", json::object()}}}}, false, "llmError: 400 Bad Request"},
      {{{"status", 500}, {"body", {{"detail", "x"}}}}, false, "llmError: 500 Internal Server Error"},
      {{{"status", 404}, {"body", {{"error", {{"message", "  no such model \n"}}}}}},
       false,
       "llmError: 404 Not Found   no such model"},
  };
  for (auto& c : cases) {
    c.reply["path"] = "/v1/chat/completions";
    fake.script(json::array({c.reply}));
    auto got = translate::llm::chat(engine, "s", "u", 1);
    // Stops the test on a mismatch, because the next line reads the value or the error depending
    // on c.ok.
    ASSERT_EQ(got.ok(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? *got : got.error(), c.text);
  }
  // A body that is not JSON is reported as a parse error even when the status is a failure, so the
  // 502 does not turn into an "llmError".
  fake.script({{{"path", "/v1/chat/completions"},
                {"status", 502},
                {"body", "<html>Bad gateway</html>"},
                {"content_type", "text/html"}}});
  auto html = translate::llm::chat(engine, "s", "u", 1);
  ASSERT_FALSE(html);
  EXPECT_NE(html.error().find("parse error"), std::string::npos) << html.error();
  EXPECT_EQ(html.error().find("llmError"), std::string::npos);
  // A reply past the cap is refused, not held.
  fake.script({{{"path", "/v1/chat/completions"}, {"body", std::string(17 << 20, 'x')}}});
  EXPECT_EQ(translate::llm::chat(engine, "s", "u", 1).error(), translate::llm::kReplyTooLarge);

  EXPECT_EQ(translate::llm::chat({"http://127.0.0.1:" + std::to_string(free_port()), "m"}, "s", "u", 1).error(),
            "llmOffline");
  ShortLimits limits;
  fake.script({{{"path", "/v1/chat/completions"}, {"stall", true}}});
  EXPECT_EQ(translate::llm::chat(engine, "s", "u", 1).error(), "llmTimeout");
}

TEST(LlmChat, ChatsGoOneAtATimeWhileTheListAnswers) {
  FakeLlm fake;
  translate::llm::Engine engine{fake.base(), "m"};
  // Two delayed replies, one for each thread. With 0.6 seconds each, taken in turn, the chats last
  // about 1.2 seconds together.
  fake.script({{{"path", "/v1/chat/completions"}, {"delay", 0.6}, {"body", {{"choices", json::array()}}}},
               {{"path", "/v1/chat/completions"}, {"delay", 0.6}, {"body", {{"choices", json::array()}}}}});
  std::thread a([&] { EXPECT_TRUE(translate::llm::chat(engine, "s", "a", 1)); });
  std::thread b([&] { EXPECT_TRUE(translate::llm::chat(engine, "s", "b", 1)); });
  // Gives the threads time to start, so that the list request below falls into the first chat's
  // delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The list does not wait for the model lock: it answers while a chat runs.
  EXPECT_TRUE(translate::llm::models(fake.base()));
  // A failed try_lock means that a chat still holds the lock after the list has answered. If the
  // lock was free, it is given back at once: a chat still waiting for it would otherwise never
  // finish, and join() would hang.
  bool list_during_chat = !translate::llm::MODEL.try_lock();
  if (!list_during_chat) translate::llm::MODEL.unlock();
  // The threads are joined before the last checks, since the greatest number in flight is final
  // only once both chats are done.
  a.join();
  b.join();
  EXPECT_TRUE(list_during_chat);
  EXPECT_EQ(fake.max_chat_in_flight(), 1);
}

}  // namespace
