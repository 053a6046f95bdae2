// The word tutor: reading tutor replies, the translation path around a
// scripted offline engine, and the command through the real program
// against the scriptable fake language-model server.
#include "translate/learn.h"

#include <gtest/gtest.h>

#include "tests/library/fixture.h"
#include "tests/translate/fake_llm.h"
#include "tests/translate/invoke.h"
#include "translate/machine_text.h"

namespace varnel::learn {
namespace {

using ojson = nlohmann::ordered_json;

// Goes through the type's own JSON conversion into an ordered object, so that a dump() comparison
// also pins the order of the keys.
ojson as_json(const Lookup& l) { return ojson(l); }

// A reply is read as the object between its first opening and last closing brace. If that span
// does not decode, the trimmed reply as a whole becomes the definition, so the reader still sees
// what the model wrote.
TEST(LearnReplyTest, ObjectBetweenTheOuterBracesElseTheWholeReply) {
  const std::string full =
      R"({"translation":"cat","lemma":"","reading":"neko","part_of_speech":"noun","definition":"an animal",)"
      R"("sentence_translation":"A cat!","examples":[{"text":"猫がいる","translation":"there is a cat"},{"text":"x"}],)"
      R"("notes":"n","engine":"apple","extra":1})";
  struct Case {
    std::string reply;
    std::string definition;  // the fallback's, or the object's
    std::string translation;
  };
  // The first two rows have text around the object, which is cut away. With two objects the span
  // runs from the first brace to the last and holds both, so it is not valid JSON; a null or a
  // number in a text field fails as well. In the last row the closing brace comes first and there
  // is no span at all.
  const Case cases[] = {
      {"```json\n" + full + "\n```", "an animal", "cat"},
      {"Sure! " + full + " Hope that helps.", "an animal", "cat"},
      {R"(  {"translation":"only"}  )", "", "only"},
      {"  It means cat, used kindly.\n", "It means cat, used kindly.", ""},
      {R"({"translation":null})", R"({"translation":null})", ""},
      {R"({"translation":"a","definition":3})", R"({"translation":"a","definition":3})", ""},
      {R"({"translation":"a"} {"translation":"b"})", R"({"translation":"a"} {"translation":"b"})", ""},
      {R"({"examples":[{"text":1}]})", R"({"examples":[{"text":1}]})", ""},
      {"} backwards {", "} backwards {", ""},
  };
  for (const auto& c : cases) {
    auto l = read_tutor_reply(c.reply);
    EXPECT_EQ(l.definition, c.definition) << c.reply;
    EXPECT_EQ(l.translation, c.translation) << c.reply;
    // Holds for decoded objects and for the fallback alike.
    EXPECT_EQ(l.engine, "llm") << c.reply;
  }
  // The object names "apple" as its engine, yet the result says "llm": the reader sets that field
  // itself. The unknown key "extra" is dropped, and the second example, which lacks a translation,
  // gets an empty one.
  auto l = read_tutor_reply(full);
  EXPECT_EQ(as_json(l).dump(),
            R"({"translation":"cat","lemma":"","reading":"neko","part_of_speech":"noun","definition":"an animal",)"
            R"("sentence_translation":"A cat!","examples":[{"text":"猫がいる","translation":"there is a cat"},)"
            R"({"text":"x","translation":""}],"notes":"n","engine":"llm"})");
  auto bare = read_tutor_reply(R"({"translation":"t"})");
  EXPECT_TRUE(bare.examples.empty());
  EXPECT_EQ(bare.notes, "");
}

// The offline engine answers "<target>:" + text, and records its calls.
std::vector<translate::Texts> g_calls;
Result<translate::Texts> tagging_engine(const translate::Texts& texts, std::string_view, std::string_view target) {
  // Recorded before the check for "xx", so a failing call is counted too and an empty g_calls
  // proves that the engine was never reached.
  g_calls.push_back(texts);
  if (target == "xx") return fail("offlineNotInstalled");
  translate::Texts out;
  for (const auto& t : texts) out.push_back(std::string(target) + ":" + t);
  return out;
}

TEST(LearnTranslationPathTest, TranslatesTheTextAndADifferentBubble) {
  // The engine is a process-wide setting, so the test puts back nullptr at its end; otherwise
  // later tests in this binary would get tagged answers.
  translate::set_offline_engine(&tagging_engine);
  Request r;
  r.text = "  cat \n";
  r.sentence = " \t";
  r.source = "en";
  r.target = "de";
  r.offline = true;
  // An engine without a model counts as none.
  r.llm = translate::llm::Engine{"http://127.0.0.1:1", ""};
  g_calls.clear();
  auto one = lookup(r);
  ASSERT_TRUE(one) << one.error();
  // The blank sentence adds no second text. One trimmed text goes out, and its translation fills
  // both fields.
  EXPECT_EQ(g_calls, (std::vector<translate::Texts>{{"cat"}}));
  EXPECT_EQ(one->translation, "de:cat");
  EXPECT_EQ(one->sentence_translation, "de:cat");
  EXPECT_EQ(one->engine, "offline");

  r.sentence = " The cat sat. ";
  g_calls.clear();
  auto two = lookup(r);
  ASSERT_TRUE(two);
  // A bubble that differs from the text goes out in the same call, after it and trimmed as well.
  // The answers are matched by position, so this order matters.
  EXPECT_EQ(g_calls, (std::vector<translate::Texts>{{"cat", "The cat sat."}}));
  EXPECT_EQ(two->sentence_translation, "de:The cat sat.");
  EXPECT_TRUE(two->definition.empty() && two->examples.empty());

  // The engine's own error code comes back unchanged.
  r.target = "xx";
  EXPECT_EQ(lookup(r).error(), "offlineNotInstalled");
  // U+3000, the ideographic space, counts as blank like ASCII white space. The check comes before
  // the engine, so nothing is recorded.
  r.text = " \n\u3000 ";
  g_calls.clear();
  EXPECT_EQ(lookup(r).error(), "nothing to look up");
  EXPECT_TRUE(g_calls.empty());
  translate::set_offline_engine(nullptr);
}

// Runs lookups in a child process against a fake server that lives in the test process. The child
// finds the server through the URL in the arguments, and its cache and data folders lie under the
// test's own temporary home, so nothing is left over from one test to the next.
class LearnCli : public ::testing::Test {
 protected:
  varnel::testing::TempDir home;
  varnel::testing::FakeLlm fake;
  // A complete and valid set of arguments; the failure cases start from it and spoil one key at a
  // time.
  ojson args(const std::string& text, const std::string& sentence, bool brief = false) {
    return {{"text", text},
            {"sentence", sentence},
            {"source", "ja"},
            {"target", "en"},
            {"sourceName", "Japanese"},
            {"targetName", "English"},
            {"llm", {{"url", fake.base()}, {"model", "m1"}}},
            {"brief", brief}};
  }
  varnel::testing::Answer invoke(const ojson& a) { return varnel::testing::invoke_in(home.path(), "learn_lookup", a); }
  // The fake keeps the body as the raw string it received, so it is parsed here. At least one
  // request must have arrived, since back() on an empty list is undefined.
  ojson last_body() { return ojson::parse(fake.requests().back()["body"].get<std::string>()); }
};

TEST_F(LearnCli, TutorAnswersAndTheirPrompts) {
  fake.script(varnel::testing::chat_reply(
      "```json\n{\"translation\":\"cat\",\"reading\":\"neko\",\"definition\":\"the animal\",\"engine\":\"x\"}\n```"));
  // The text carries outer spaces, but the prompt checked below quotes it without them.
  auto fenced = invoke(args(" 猫 ", "猫だ！"));
  ASSERT_EQ(fenced.status, 0) << fenced.out;
  EXPECT_EQ(fenced.out,
            R"({"translation":"cat","lemma":"","reading":"neko","part_of_speech":"","definition":"the animal",)"
            R"("sentence_translation":"","examples":[],"notes":"","engine":"llm"})");
  auto body = last_body();
  // The full answer gets 900 tokens; the brief one in the next test gets 300.
  EXPECT_EQ(body["max_tokens"], 900);
  EXPECT_EQ(body["model"], "m1");
  // The prompt is built from the language names, not from the codes "ja" and "en".
  EXPECT_EQ(body["messages"][0]["content"], tutor_system_prompt("Japanese", "English"));
  std::string user = body["messages"][1]["content"];
  EXPECT_EQ(user,
            "Bubble: \"猫だ！\"\nExpression: \"猫\"\n\nReply with this JSON object:\n"
            R"({"translation": "the expression translated as used here", "lemma": "its dictionary form, or empty if )"
            R"(the same", "reading": "pronunciation guide (romaji, pinyin, IPA…), or empty", "part_of_speech": )"
            R"("noun, verb, idiom…", "definition": "what it means in this bubble, one or two sentences", )"
            R"("sentence_translation": "the whole bubble translated", "examples": [{"text": "a short everyday )"
            R"(example using it", "translation": "its translation"}, … three in all], "notes": "register, slang, )"
            R"(grammar or a common mistake — or empty"})");

  // Prose, a null field and two objects fall back to the whole reply; a
  // bubble picked whole gets its translation as the sentence's.
  const std::pair<std::string, std::string> replies[] = {
      {"It is a cat.", R"("definition":"It is a cat.")"},
      {R"({"translation":null})", R"("definition":"{\"translation\":null}")"},
      {R"({"translation":7})", R"("definition":"{\"translation\":7}")"},
      {R"({"a":"1"}{"b":"2"})", R"("definition":"{\"a\":\"1\"}{\"b\":\"2\"}")"},
      {R"({"translation":"Cat!"})", R"("sentence_translation":"Cat!")"},
  };
  // The replies that do not decode land in the definition, with their quotes escaped by the
  // output's JSON. In the last row the sentence is empty and the bubble is the text itself, so
  // "Cat!" serves as both translations.
  for (const auto& [reply, expected] : replies) {
    fake.script(varnel::testing::chat_reply(reply));
    auto a = invoke(args("猫", ""));
    EXPECT_NE(a.out.find(expected), std::string::npos) << reply << " -> " << a.out;
    EXPECT_NE(a.out.find(R"("engine":"llm")"), std::string::npos);
  }
  // The prompt's part before the first blank line: an empty sentence makes the text its own
  // bubble, so the same word stands on both lines.
  std::string repeated = last_body()["messages"][1]["content"];
  EXPECT_EQ(repeated.substr(0, repeated.find("\n\n")), "Bubble: \"猫\"\nExpression: \"猫\"");
}

TEST_F(LearnCli, BriefAnswersAndFailures) {
  // Outer white space and the enclosing straight quotes are removed. The curly quotes stay,
  // because they enclose just the first word of the answer and not all of it.
  fake.script(varnel::testing::chat_reply("  \"“Run!” he said\"\n"));
  auto brief = invoke(args("走れ！", "", true));
  EXPECT_EQ(brief.out, R"({"translation":"“Run!” he said","lemma":"","reading":"","part_of_speech":"","definition":"",)"
                       R"("sentence_translation":"“Run!” he said","examples":[],"notes":"","engine":"llm"})");
  auto body = last_body();
  EXPECT_EQ(body["max_tokens"], 300);
  EXPECT_EQ(body["messages"][0]["content"],
            "Translate the Japanese text from a manga speech bubble into natural English. Reply with the translation "
            "only.");
  // The brief user message is the bare text, without the Bubble and Expression lines or the JSON
  // form.
  EXPECT_EQ(body["messages"][1]["content"], "走れ！");

  // The sentence is not blank here, but the text decides. A failure gives exit code 1 and the
  // message on standard output.
  auto nothing = invoke(args(" \n ", "x"));
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "nothing to look up");

  // Without a model the system translation service answers, and this
  // machine has none; the fake hears nothing.
  auto before = fake.requests().size();
  auto a = args("猫", "");
  a["llm"]["model"] = "";
  auto system = invoke(a);
  EXPECT_EQ(system.status, 1);
  EXPECT_NE(system.out.find("unavailable"), std::string::npos) << system.out;
  EXPECT_EQ(fake.requests().size(), before);

  a = args("猫", "");
  // The fake keeps running, but the URL points to a port where no server is meant to listen, so
  // the lookup fails at the connection.
  a["llm"]["url"] = "http://127.0.0.1:" + std::to_string(varnel::testing::free_port());
  EXPECT_EQ(invoke(a).out, "llmOffline");

  a = args("猫", "");
  // Arguments are decoded before any lookup, and the message names the key that is missing or has
  // the wrong type. The text "yes" is not taken for a true value.
  a.erase("sourceName");
  EXPECT_NE(invoke(a).out.find("missing required key sourceName"), std::string::npos);
  a = args("猫", "");
  a["brief"] = "yes";
  EXPECT_NE(invoke(a).out.find("invalid args `brief`"), std::string::npos);
}

}  // namespace
}  // namespace varnel::learn
