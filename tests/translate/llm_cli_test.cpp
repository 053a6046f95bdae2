// The language-model and notes commands through the real program, against
// the scriptable fake server.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/library/fixture.h"
#include "tests/translate/fake_llm.h"
#include "tests/translate/invoke.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::FakeLlm;
using varnel::testing::TempDir;

// Each test gets its own data folder and its own fake server, while the commands run as separate
// processes. What one invoke stores is therefore seen by the next one through files alone, and
// tests can plant or read those files between two calls.
class LlmCli : public ::testing::Test {
 protected:
  TempDir home;
  FakeLlm fake;
  varnel::testing::Answer invoke(const std::string& name, const json& args) {
    return varnel::testing::invoke_in(home.path(), name, args);
  }
};

TEST_F(LlmCli, ModelsListAndFailures) {
  // The URL below has outer spaces and ends in "/v1/", yet the request must reach exactly this
  // path. The id with "Embed" in it is left out whatever its case, and the others keep the
  // server's order instead of being sorted.
  fake.script({{"path", "/v1/models"},
               {"body", {{"data", {{{"id", "b-model"}}, {{"id", "nomic-Embed-text"}}, {{"id", "a-model"}}}}}}});
  auto ok = invoke("llm_models", {{"url", " " + fake.base() + "/v1/ "}});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, R"(["b-model","a-model"])");

  // The status alone makes the message; the body "no" does not appear in it. A successful reply
  // without a "data" list gets a code of its own.
  fake.script({{"path", "/v1/models"}, {"status", 404}, {"body", "no"}});
  EXPECT_EQ(invoke("llm_models", {{"url", fake.base()}}).out, "404 Not Found from the server");
  fake.script({{"path", "/v1/models"}, {"body", {{"object", "list"}}}});
  EXPECT_EQ(invoke("llm_models", {{"url", fake.base()}}).out, "llmNotOpenAI");

  // The bound covers the start of the process too, so an unreachable server has to fail at once
  // and not wait for a reply limit.
  auto start = std::chrono::steady_clock::now();
  auto offline = invoke("llm_models", {{"url", "http://127.0.0.1:" + std::to_string(varnel::testing::free_port())}});
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(offline.out, "llmOffline");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The child uses its own time limit here: shortening the limits in this process would not reach
  // it.
  fake.script({{"path", "/v1/models"}, {"stall", true}});
  EXPECT_EQ(invoke("llm_models", {{"url", fake.base()}}).out, "llmTimeout");
  EXPECT_NE(invoke("llm_models", json::object()).out.find("missing required key url"), std::string::npos);
}

TEST_F(LlmCli, NotesCommands) {
  // The program's folder lies under the data home that invoke_in sets, which is home/data.
  auto dir = home / "data/com.varnel.desktop/translate-context";
  EXPECT_EQ(invoke("translation_context", {{"series", "abc"}}).out,
            R"({"summary":"","characters":[],"notes":"","memory":[],"learned":[],"suggestions":[],"resolved":[]})");
  // A character with a blank name is dropped although it has a gender. Other names are stored as
  // typed, with their outer spaces.
  EXPECT_EQ(
      invoke("save_translation_context", {{"series", "abc"},
                                          {"summary", "Ann finds the map."},
                                          {"characters", {{{"name", "  "}, {"gender", "male"}}, {{"name", " Ann "}}}},
                                          {"notes", "n"}})
          .out,
      "null");
  // The name is a hash of the series key "abc"; llm_notes_test.cpp pins the same one.
  auto file = dir / "e71fa2190541574b.json";
  auto saved = json::parse(varnel::store_files::read_file(file).value());
  EXPECT_EQ(saved["characters"].dump(), R"([{"name":" Ann ","gender":"","notes":""}])");
  // The first 60 bytes end right after the name " Ann ", before the closing quote.
  EXPECT_EQ(invoke("translation_context", {{"series", "abc"}}).out.substr(0, 60),
            R"({"summary":"Ann finds the map.","characters":[{"name":" Ann )");
  // No suggestion from "Kira" exists, yet the word is recorded, in lower case.
  EXPECT_EQ(invoke("resolve_translation_suggestion", {{"series", "abc"}, {"from", "Kira"}}).out, "null");
  EXPECT_EQ(json::parse(varnel::store_files::read_file(file).value())["resolved"], json({"kira"}));
  EXPECT_NE(
      invoke("save_translation_context", {{"series", "abc"}, {"summary", "s"}, {"characters", "x"}, {"notes", ""}})
          .out.find("invalid args `characters`"),
      std::string::npos);
  EXPECT_EQ(invoke("clear_translation_context", {{"series", "abc"}}).out, "null");
  EXPECT_FALSE(fs::exists(file));
  // Clearing a series that has no file succeeds as well.
  EXPECT_EQ(invoke("clear_translation_context", {{"series", "abc"}}).out, "null");
}

TEST_F(LlmCli, LearnCommandSendsUnlearnedChapters) {
  auto dir = home / "data/com.varnel.desktop/translate-context";
  fs::create_directories(dir);
  // Chapters count from 0. Chapter 0 is already learned, which leaves chapter 2. The inner
  // json::array calls are needed: a plain brace pair of two strings, put in a list, would become
  // an object with "a" as its key.
  json notes = {{"memory",
                 {{{"chapter", 0}, {"page", 0}, {"lines", json::array({json::array({"a", "A"})})}},
                  {{"chapter", 2}, {"page", 1}, {"lines", json::array({json::array({"b", "B"})})}}}},
                {"learned", {0}}};
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the child reads the file.
  std::ofstream(dir / (varnel::store_files::fnv_name("/lib/S") + ".json")) << notes.dump(2);
  fake.script(varnel::testing::chat_reply("SUMMARY: Two.\nTERMS:\n- Nen | Nen | power"));
  auto r =
      invoke("learn_translation_context", {{"series", "/lib/S"}, {"llm", {fake.base(), "m"}}, {"glossary", nullptr}});
  // The number of chapters learned in this run, not in total.
  EXPECT_EQ(r.out, "1");
  auto after = invoke("translation_context", {{"series", "/lib/S"}}).out;
  auto parsed = json::parse(after);
  EXPECT_EQ(parsed["learned"], json({0, 2}));
  EXPECT_EQ(parsed["suggestions"][0]["from"], "Nen");
  auto body = json::parse(fake.requests().back()["body"].get<std::string>());
  // The stored chapter 2 is shown to the model as "Chapter 3", counting from 1.
  EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("Chapter 3 ("), std::string::npos);

  EXPECT_NE(invoke("learn_translation_context", {{"series", "/lib/S"}}).out.find("missing required key llm"),
            std::string::npos);
  EXPECT_NE(invoke("learn_translation_context", {{"series", "/lib/S"}, {"llm", {{"url", "u"}}}})
                .out.find("invalid args `llm`"),
            std::string::npos);
  // Nothing is left to learn, so the answer is 0 although the address would not answer: no request
  // is needed.
  EXPECT_EQ(invoke("learn_translation_context", {{"series", "/lib/S"},
                                                 {"llm", {{"url", "http://127.0.0.1:1"}, {"model", "m"}}},
                                                 {"glossary", json::array()}})
                .out,
            "0");
}

}  // namespace
