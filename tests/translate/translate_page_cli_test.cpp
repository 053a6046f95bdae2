// translate_page through the real program against the fake language-model
// server: the records it answers, its saved translation and its argument
// errors.
#include <gtest/gtest.h>

#include "tests/library/fixture.h"
#include "tests/translate/fake_llm.h"
#include "tests/translate/invoke.h"
#include "tests/translate/translate_pages.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::FakeLlm;
using varnel::testing::TempDir;

// Every test gets its own home directory and server. The program runs with that same home each
// time, so one invocation can find what an earlier one saved.
class TranslatePageCli : public ::testing::Test {
 protected:
  void SetUp() override {
    home.file("lib/Series/Ch 1/001.png", varnel::testing::draw_page(varnel::testing::weights_page()));
  }
  varnel::testing::Answer invoke(const json& args) {
    return varnel::testing::invoke_in(home.path(), "translate_page", args);
  }
  json request() {
    return {{"path", (home / "lib/Series").string()},
            {"chapterIndex", 0},
            {"pageIndex", 0},
            {"rtl", false},
            {"target", "es"},
            {"targetName", "Spanish"},
            {"llm", {{"url", fake.base()}, {"model", "m"}}}};
  }
  TempDir home;
  FakeLlm fake;
};

TEST_F(TranslatePageCli, AnswersFullRecordsWithShapesFreeAreasAndWeights) {
  // The numbered lines of the single scripted reply are matched to the four bubbles in reading
  // order, and the numbers are stripped.
  fake.script(varnel::testing::chat_reply("1. Tan ligero.\n2. Uno normal.\n3. ¡Pesado!\n4. Más tarde..."));
  auto a = invoke(request());
  ASSERT_EQ(a.status, 0) << a.out;
  auto bubbles = json::parse(a.out);
  ASSERT_EQ(bubbles.size(), 4u) << a.out.substr(0, 400);
  // Comparing lists checks the order of the keys as well as their names; ordered_json keeps them
  // as the program wrote them.
  const std::vector<std::string> keys = {"text",  "original", "x",    "y",      "w",     "h",
                                         "shape", "dark",     "tone", "line_h", "ink",   "paper",
                                         "slant", "weight",   "caps", "ink_h",  "pitch", "free"};
  for (const auto& b : bubbles) {
    std::vector<std::string> got;
    for (auto it = b.begin(); it != b.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
  }
  std::vector<std::string> texts;
  std::vector<int> weights;
  for (const auto& b : bubbles) texts.push_back(b["text"]), weights.push_back(b["weight"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Tan ligero.", "Uno normal.", "¡Pesado!", "Más tarde..."}));
  EXPECT_EQ(weights, (std::vector<int>{500, 700, 900, 700}));
  // The three balloons have a shape and no free area; the fourth bubble, a caption, is the
  // reverse.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(bubbles[i]["shape"].is_object()) << i;
    EXPECT_TRUE(bubbles[i]["shape"]["mask"].get<std::string>().starts_with("data:image/png;base64,"));
    EXPECT_TRUE(bubbles[i]["free"].is_null());
  }
  EXPECT_TRUE(bubbles[3]["shape"].is_null());
  ASSERT_TRUE(bubbles[3]["free"].is_array());
  // Element 2 is held against the bubble's own w: the free area must be at least as wide as the
  // original text.
  EXPECT_GE(bubbles[3]["free"][2].get<double>(), bubbles[3]["w"].get<double>());

  // The page was saved: a second run (a new process, an empty cache) asks the server nothing.
  ASSERT_EQ(invoke(request()).out, a.out);
  int chats = 0;
  // Adds up comparisons, so that requests to other paths do not count.
  for (const auto& q : fake.requests()) chats += q["path"] == "/v1/chat/completions";
  EXPECT_EQ(chats, 1);
}

TEST_F(TranslatePageCli, ArgumentErrorsNameTheArgument) {
  struct Case {
    const char* key;
    json value;
    const char* says;
  } cases[] = {
      {"llm", {{"url", "http://127.0.0.1:1"}}, "invalid args `llm`"},
      {"glossary", json::array({{{"to", "x"}}}), "invalid args `glossary`"},
      {"glossary", "abc", "invalid args `glossary`"},
      {"target", nullptr, "missing required key target"},
  };
  for (const auto& c : cases) {
    auto args = request();
    // A null value in the table means that the key is taken out of the request, not that null is
    // sent.
    if (c.value.is_null())
      args.erase(c.key);
    else
      args[c.key] = c.value;
    auto a = invoke(args);
    EXPECT_EQ(a.status, 1) << c.key;
    EXPECT_NE(a.out.find(c.says), std::string::npos) << a.out;
  }
  // Most rows keep the fake server's address in "llm", so an empty request list shows that bad
  // arguments are refused before the server is contacted.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
