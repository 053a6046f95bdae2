// The worker thread on tiny generated models: routing through English,
// the engine cache, folders that are not installed, and engines that stop.
#include "mt/worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "mt/model_dir.h"
#include "tests/mt/fixtures.h"

namespace varnel::offline_mt {
namespace {

using testing::all_words;
using testing::Models;
using testing::TempDir;

// Each thread of the process has a folder under /proc/self/task whose comm file holds its name and
// a newline, so getline gives the bare name. A thread that ends during the scan reads as an empty
// name, which matches nothing.
bool worker_running() {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "offline-mt") return true;
  }
  return false;
}

// Needs a process in which no worker has started and init has not been called; otherwise the
// worker_running and kNotReady checks would see state left by another test.
TEST(Worker, AnswersWithoutAJobWhereNoneIsNeeded) {
  EXPECT_EQ(translate({}, "ja", "de")->size(), 0u);
  // en and en-GB count as one language, so the texts come back byte for byte, spaces and empty
  // entry included.
  auto same = translate({"  Hello ", ""}, "en", "en-GB");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (Texts{"  Hello ", ""}));
  // A tag shaped like a path is turned down before any thread is started for it.
  EXPECT_EQ(translate({"x"}, "en", "../../x").error(), kNotInstalled);
  EXPECT_FALSE(worker_running());
  // Before the folder is set, then after.
  EXPECT_EQ(translate({"x"}, "en", "de").error(), kNotReady);
  // The kNotReady answer came through the worker, so asking for a real pair starts the thread even
  // when there is no folder yet.
  EXPECT_TRUE(worker_running());
  TempDir home("early");
  init(home.path());
  EXPECT_EQ(translate({"x"}, "en", "de").error(), kNotInstalled);
}

class WorkerModels : public ::testing::Test {
 protected:
  // init gets the parent folder; the models belong in its offline-mt subfolder, which is where the
  // tests install them.
  void SetUp() override {
    init(home_.path());
    dir_ = home_.path() / "offline-mt";
  }
  TempDir home_{"worker"};
  std::filesystem::path dir_;
  Models models_;
};

// The ja-en model says only "the" and the en-de model only "dog", so the words of an answer tell
// which leg ran last.
TEST_F(WorkerModels, PivotsThroughEnglishAndLogsTheLegs) {
  models_.install(dir_, "ja-en", models_.model("the"));
  models_.install(dir_, "en-de", models_.model("dog", 2));
  ::testing::internal::CaptureStderr();
  auto out = translate({"the cat sat.", " \n ", "we read comics every night."}, "ja", "de");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 3u);
  EXPECT_TRUE(all_words((*out)[0], "dog")) << (*out)[0];
  // A blank text keeps its place and comes back empty, so answers still line up with their inputs;
  // the log line counts it among the 3 texts.
  EXPECT_EQ((*out)[1], "");
  EXPECT_TRUE(all_words((*out)[2], "dog")) << (*out)[2];
  EXPECT_EQ(out->at(0).front(), 'd');  // trimmed
  EXPECT_NE(log.find("offline-mt: loaded ja-en in "), std::string::npos) << log;
  EXPECT_NE(log.find("offline-mt: loaded en-de in "), std::string::npos) << log;
  EXPECT_NE(log.find("offline-mt: 3 texts through [(\"ja\", \"en\"), (\"en\", \"de\")] in "), std::string::npos) << log;
  EXPECT_EQ(cached_legs_ForTesting(), (std::vector<Leg>{{"ja", "en"}, {"en", "de"}}));
  // One leg through English from the other side.
  auto direct = translate({"the cat"}, "ja-JP", "en");
  ASSERT_TRUE(direct);
  // ja-JP finds the ja-en folder, and "the" shows that no second leg followed.
  EXPECT_TRUE(all_words((*direct)[0], "the")) << (*direct)[0];
}

TEST_F(WorkerModels, KeepsFourEnginesAndDropsTheLeastRecentlyUsed) {
  auto model = models_.model("the");
  for (const char* t : {"de", "fr", "es", "it", "nl"}) models_.install(dir_, std::string("en-") + t, model);
  // Four engines fit. After de, fr, es, it the second de moves to the recent end, leaving fr, es,
  // it, de; nl then pushes out fr, not de.
  for (const char* t : {"de", "fr", "es", "it", "de", "nl"}) ASSERT_TRUE(translate({"a dog"}, "en", t)) << t;
  using L = std::vector<Leg>;
  EXPECT_EQ(cached_legs_ForTesting(), (L{{"en", "es"}, {"en", "it"}, {"en", "de"}, {"en", "nl"}}));
  forget_engines(Leg{"en", "it"});
  EXPECT_EQ(cached_legs_ForTesting(), (L{{"en", "es"}, {"en", "de"}, {"en", "nl"}}));
  forget_engines(std::nullopt);
  EXPECT_EQ(cached_legs_ForTesting(), L{});
}

TEST_F(WorkerModels, FoldersThatAreNotInstalled) {
  auto model = models_.model("the");
  models_.install(dir_, "en-de", model);
  // The model files stay in place: a missing VERSION alone makes the folder count as not
  // installed.
  std::filesystem::remove(dir_ / "en-de" / "VERSION");
  EXPECT_EQ(translate({"a"}, "en", "de").error(), kNotInstalled);
  // A source vocabulary without its target one.
  testing::write(dir_ / "en-fr" / "model.enfr.bin", model);
  testing::write(dir_ / "en-fr" / "srcvocab.enfr.spm", models_.vocab());
  testing::write(dir_ / "en-fr" / "VERSION", "3.0");
  EXPECT_EQ(translate({"a"}, "en", "fr").error(), kNotInstalled);
  // Completing the pair is enough, with no new init: the earlier kNotInstalled answer was not
  // remembered.
  testing::write(dir_ / "en-fr" / "trgvocab.enfr.spm", models_.vocab());
  EXPECT_TRUE(translate({"a"}, "en", "fr"));
  // A model the loader refuses: its text.
  testing::write(dir_ / "en-es" / "model.enes.bin", "PK\3\4 not a model");
  testing::write(dir_ / "en-es" / "vocab.enes.spm", models_.vocab());
  testing::write(dir_ / "en-es" / "VERSION", "3.0");
  auto refused = translate({"a"}, "en", "es");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error(), kNotInstalled);
  EXPECT_NE(refused.error(), kStopped);
  // A shortlist that cannot be read is ignored.
  testing::write(dir_ / "en-fr" / "lex.enfr.bin", "junk");
  // The en-fr engine is still cached from the call above and would answer without opening the junk
  // shortlist, so it has to be dropped first.
  forget_engines(std::nullopt);
  EXPECT_TRUE(translate({"a"}, "en", "fr"));
}

TEST_F(WorkerModels, AStopFailsOnlyItsJob) {
  models_.install(dir_, "en-de", models_.model("dog"));
  models_.install(dir_, "en-xx", models_.stopping_model());
  EXPECT_EQ(translate({"the quick brown fox jumps over the lazy dog."}, "en", "xx").error(), kStopped);
  // Many callers at once, stopping and not: each gets its own answer.
  std::vector<std::thread> callers;
  // Sized before the threads start. Each caller writes just its own element and the joins come
  // before the reads, so no lock is needed.
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      // Odd callers ask for the stopping model and even ones for the working one, so both kinds of
      // job are mixed in the same worker.
      auto r = translate({"the cat sat on the mat.", "a dog"}, "en", i % 2 ? "xx" : "de");
      answers[i] = r ? (*r)[1] : r.error();
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < 8; ++i) {
    if (i % 2)
      EXPECT_EQ(answers[i], kStopped);
    else
      EXPECT_TRUE(all_words(answers[i], "dog")) << answers[i];
  }
}

}  // namespace
}  // namespace varnel::offline_mt
