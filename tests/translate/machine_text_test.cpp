// Machine translation of bubble texts around a scripted engine.
#include "translate/machine_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translate/names.h"

namespace varnel::translate {
namespace {

// The result has one entry for each source part. Words that run out leave empty entries at the
// end, a translation without spaces goes whole into the first entry, and a single part gets the
// text back with its spacing untouched.
TEST(SplitTranslationTest, CutsByShareAndPunctuation) {
  const Texts three = {"I told you", "that he would", "come back."};
  // Each case pairs (translation, source parts) with the expected pieces.
  const std::pair<std::pair<std::string, Texts>, Texts> cases[] = {
      {{"I told you that he would come back.", three}, three},
      // The comma pulls the first cut one word later.
      {{"Te lo dije, que \u00e9l volver\u00eda.", three}, {"Te lo dije,", "que \u00e9l", "volver\u00eda."}},
      {{"  spaced \t out  ", {"one"}}, {"  spaced \t out  "}},
      {{"\u5f7c\u304c\u623b\u308b\u3068\u8a00\u3063\u305f", three},
       {"\u5f7c\u304c\u623b\u308b\u3068\u8a00\u3063\u305f", "", ""}},
      {{"S\u00ed claro", {"a", "b", "c", "d"}}, {"S\u00ed", "claro", "", ""}},
      {{"   ", three}, {"", "", ""}},
      {{"a b c", {"", ""}}, {"a", "b c"}},  // empty parts: S counts as 1
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(split_translation(in.first, in.second), expected) << in.first;
}

// Answers each request with a prefix, or with what the test sets.
struct Engine {
  // One entry per engine call, so a test can check how runs were grouped as well as that no call
  // was made.
  std::vector<Texts> calls;
  // Once set, it answers every call whatever the number of requests, until it is reset; this is
  // how tests produce failures and wrong counts.
  std::optional<Result<Texts>> reply;
  std::string prefix = "T:";
  std::function<Result<Texts>(const Texts&)> call() {
    // The lambda holds a pointer to this Engine, so it must not outlive it, and later changes to
    // reply or prefix still take effect.
    return [this](const Texts& requests) -> Result<Texts> {
      calls.push_back(requests);
      if (reply) return *reply;
      Texts out;
      for (const auto& r : requests) out.push_back(prefix + r);
      return out;
    };
  }
};

// Learned names and the offline engine outlive a single test, so both are put back around each
// one. The scripted engine is a member and starts fresh with every test.
class MachineTextTest : public testing::Test {
 protected:
  void SetUp() override { reset_names_ForTesting(); }
  void TearDown() override {
    reset_names_ForTesting();
    set_offline_engine(nullptr);
  }
  Engine engine;
};

TEST_F(MachineTextTest, UnletteredTextsNeverReachTheEngine) {
  auto empty = translate_runs({}, "en", {}, engine.call());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto marks = translate_runs({"?!", "123", " \u2026 "}, "en", {}, engine.call());
  ASSERT_TRUE(marks.ok());
  EXPECT_EQ(*marks, (Texts{"?!", "123", " \u2026 "}));
  EXPECT_TRUE(engine.calls.empty());

  // The engine sees two requests for three runs, so its answers must be put back by position, with
  // "?!" staying at index 2.
  auto mixed = translate_runs({"Hello.", "Bye.", "?!"}, "es", {}, engine.call());
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(*mixed, (Texts{"T:Hello.", "T:Bye.", "?!"}));
  EXPECT_EQ(engine.calls, (std::vector<Texts>{{"Hello.", "Bye."}}));
}

TEST_F(MachineTextTest, EnglishRunsGoAsOneRequestAndComeBackSplit) {
  engine.reply = Texts{"Te lo dije, que \u00e9l volver\u00eda."};
  // The "?!" does not break the sentence around it: runs 0, 2 and 3 are joined into one request,
  // and the three pieces of the answer return to those same indexes.
  auto out = translate_runs({"I told you", "?!", "that he would", "come back."}, "en", {}, engine.call());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(engine.calls, (std::vector<Texts>{{"I told you that he would come back."}}));
  EXPECT_EQ(*out, (Texts{"Te lo dije,", "?!", "que \u00e9l", "volver\u00eda."}));
}

TEST_F(MachineTextTest, OnlyExactlyEnIsEnglish) {
  for (const char* source : {"en-US", "EN"}) {
    engine.calls.clear();
    // Two answers, because these sources send each run as its own request; a single one would fail
    // the count check.
    engine.reply = Texts{"Dijo Brask", "x"};
    auto out = translate_runs({"I told brask", "that he would"}, source, {}, engine.call());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(engine.calls, (std::vector<Texts>{{"I told brask", "that he would"}})) << source;
  }
  EXPECT_EQ(capitalize_names("brask"), "brask");

  // The counterpart: the same run with source "en" does teach the name, so the unchanged "brask"
  // above comes from the language code.
  engine.reply = Texts{"Dijo Brask"};
  ASSERT_TRUE(translate_runs({"I told brask"}, "en", {}, engine.call()).ok());
  EXPECT_EQ(capitalize_names("brask"), "Brask");
}

TEST_F(MachineTextTest, NamesAreCapitalizedBeforeAndAfterTheEngine) {
  // The name is learned because lower-case "brask" in the source comes back as "Brask" in the
  // middle of the answer.
  engine.reply = Texts{"Ayer Brask lleg\u00f3."};
  ASSERT_TRUE(translate_runs({"yesterday brask came."}, "en", {}, engine.call()).ok());
  engine.reply.reset();
  engine.prefix = "";
  auto out = translate_runs({"i saw brask."}, "en", {}, engine.call());
  ASSERT_TRUE(out.ok());
  // Checks the request itself: the learned name is raised before the engine sees it, while the
  // leading "i" stays as it was.
  EXPECT_EQ(engine.calls.back(), (Texts{"i saw Brask."}));
  EXPECT_EQ(*out, (Texts{"i saw Brask."}));
}

TEST_F(MachineTextTest, FailuresGiveNoPartialResult) {
  engine.reply = Result<Texts>(fail("offlineNotInstalled"));
  auto failed = translate_runs({"Hi.", "Yo."}, "es", {}, engine.call());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "offlineNotInstalled");

  // One answer for two requests. It contains "Brask", so learning names before the count is
  // checked would leave a trace.
  engine.reply = Texts{"Hola Brask"};
  auto short_reply = translate_runs({"Hi brask.", "Yo."}, "en", {}, engine.call());
  ASSERT_FALSE(short_reply.ok());
  EXPECT_EQ(short_reply.error(), "translation count mismatch");
  EXPECT_EQ(capitalize_names("brask"), "brask");  // nothing learned
}

// The offline engine with equal languages answers the requests unchanged.
Texts g_offline_requests;
Result<Texts> offline_echo(const Texts& texts, std::string_view source, std::string_view target) {
  // A free function has no object to record into, hence the global, which holds only the latest
  // call.
  g_offline_requests = texts;
  if (source != target) return fail("offlineNotInstalled");
  return texts;
}

TEST_F(MachineTextTest, GlossaryTermsAreProtectedPerRunAndRestored) {
  set_offline_engine(&offline_echo);
  std::vector<GlossaryTerm> glossary = {{"Red Gate", "Puerta Roja"}, {"brask", ""}};
  auto out = translate_with({"The Red Gate", "is open,", "BRASK!", "Stop.", "Brask?"}, "en", "en", glossary, true);
  ASSERT_TRUE(out.ok());
  // Placeholders are handed out afresh for each request: "Zorvek" stands for "Red Gate" in the
  // first and for "brask" in the third, so each request must be restored with its own mapping.
  EXPECT_EQ(g_offline_requests, (Texts{"The Zorvek is open, Quelix!", "Stop.", "Zorvek?"}));
  // Matching ignores case, and the glossary's spelling replaces the source's, so "BRASK!" becomes
  // "brask!".
  EXPECT_EQ(*out, (Texts{"The Puerta Roja", "is open,", "brask!", "Stop.", "brask?"}));
}

TEST_F(MachineTextTest, UnwiredBackEndsFailPlainly) {
  auto system = translate_with({"Hello"}, "en", "es", {}, false);
  ASSERT_FALSE(system.ok());
  EXPECT_EQ(system.error(), "unavailable");
  // The last argument selects the offline back end, which has no engine set at this point.
  auto offline = translate_with({"Hello"}, "en", "es", {}, true);
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error(), "The built-in translator isn't ready.");
  // With an engine set, "en" to "es" makes it fail, and its error must come through unchanged.
  set_offline_engine(&offline_echo);
  auto missing = translate_with({"Hello"}, "en", "es", {}, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "offlineNotInstalled");
  // Succeeds with the same failing language pair, since a text without letters needs no engine.
  EXPECT_TRUE(translate_with({"?!"}, "en", "es", {}, true).ok());
}

}  // namespace
}  // namespace varnel::translate
