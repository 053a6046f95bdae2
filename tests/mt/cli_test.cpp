// The offline translator's commands through the real program
// (`varnel --invoke`), against the fake registry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/mt/fixtures.h"

namespace varnel::offline_mt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeRegistry;
using testing::TempDir;

// Runs the built executable as a separate process for each command and checks its exit code, its
// printed answer and the files it leaves under a private home folder. The fixture ties a temporary
// home to a fake registry, and invoke() passes both to the child through environment variables.
// Because a process keeps nothing in memory for the next one, what one command learns reaches a
// later one through the model folder on disk, so the order of invocations inside a test matters.
struct Answer {
  int status;
  std::string out, err;
};

class MtCli : public ::testing::Test {
 protected:
  // Arguments travel as JSON inside single quotes on a shell command line, so a value holding a
  // single quote would end the quoting early. Both output files are truncated by the redirection,
  // so each Answer holds the output of its own run.
  Answer invoke(const std::string& name, const json& args = json::object()) {
    auto out = home_.path() / "stdout", err = home_.path() / "stderr";
    std::string cmd = "env HOME='" + home_.path().string() + "' XDG_DATA_HOME='" + (home_.path() / "data").string() +
                      "' XDG_CACHE_HOME='" + (home_.path() / "cache").string() + "' VARNEL_TEST_MT_ORIGIN=" + origin_ +
                      " " VARNEL_EXE " --invoke " + name + " '" + args.dump() + "' >'" + out.string() + "' 2>'" +
                      err.string() + "'";
    int st = std::system(cmd.c_str());
    // A child ended by a signal has no exit code and is reported as -1, which no expected status
    // here equals.
    Answer a{WIFEXITED(st) ? WEXITSTATUS(st) : -1, testing::slurp(out), testing::slurp(err)};
    // One trailing newline goes, so answers compare equal to bare JSON or a bare message.
    if (!a.out.empty() && a.out.back() == '\n') a.out.pop_back();
    return a;
  }
  fs::path models() const { return home_.path() / "data" / "com.varnel.desktop" / "offline-mt"; }

  TempDir home_{"cli"};
  FakeRegistry fake_;
  // Initialised from fake_, so it has to stay declared after it.
  std::string origin_ = fake_.origin();
};

TEST_F(MtCli, StatusAndLanguagesFromTheRegistryAndItsCopy) {
  fake_.set_records_list(testing::concat({
      testing::serve_leg(fake_, "ja", "en", "m1", "v1"), testing::serve_leg(fake_, "en", "de", "m2", "v2"),
      testing::serve_leg(fake_, "en", "pt", "m3", "v3"),
      json::array({testing::record("model.enko.bin", "model", "en", "ko", "3.0", "h", "k", 9)}),  // no vocabulary
  }));
  // Nothing fetched yet: a missing pair is a download of unknown size.
  EXPECT_EQ(invoke("offline_mt_status", {{"source", "ja"}, {"target", "de"}}).out,
            R"({"status":"download","bytes":0,"stored":0})");
  EXPECT_EQ(invoke("offline_mt_languages", {{"source", "ja"}}).out,
            R"([{"id":"de","status":"download"},{"id":"en","status":"download"},{"id":"pt-BR","status":"download"}])");
  ASSERT_TRUE(fs::exists(models() / "records.json"));
  // Later processes read the copy; one leg of the pivot installed.
  fake_.stop();
  testing::write(models() / "ja-en" / "model.jaen.intgemm.alphas.bin", "m1");
  testing::write(models() / "ja-en" / "vocab.jaen.spm", "v1");
  testing::write(models() / "ja-en" / "VERSION", "3.1.0");
  auto st = json::parse(invoke("offline_mt_status", {{"source", "ja"}, {"target", "de"}}).out);
  EXPECT_EQ(st["status"], "download");
  auto en_de = json::parse(testing::slurp(models() / "records.json"))["data"];
  // Indexes 0 and 1 are the ja-en model and vocabulary, now on disk; 2 and 3 are the en-de files
  // still to fetch.
  EXPECT_EQ(st["bytes"],
            en_de[2]["attachment"]["size"].get<std::uint64_t>() + en_de[3]["attachment"]["size"].get<std::uint64_t>());
  // The stored size covers the list copy and the installed leg: two bytes of "m1", two of "v1" and
  // five of "3.1.0".
  EXPECT_EQ(st["stored"], testing::slurp(models() / "records.json").size() + 2 + 2 + 5);
  EXPECT_EQ(invoke("offline_mt_languages", {{"source", "ja"}}).out,
            R"([{"id":"de","status":"download"},{"id":"en","status":"installed"},{"id":"pt-BR","status":"download"}])");
  EXPECT_EQ(invoke("offline_mt_languages", {{"source", "en"}}).out,
            R"([{"id":"de","status":"download"},{"id":"pt-BR","status":"download"}])");
  // Four ways to be unsupported: both codes shorten to pt, a code that isn't valid, a leg without
  // a vocabulary, and a code that would climb out of the model folder.
  for (auto [a, b] : {std::pair{"pt-BR", "pt-PT"}, {"../x", "en"}, {"en", "ko"}, {"zh-Hans-en/../../x", "de"}})
    EXPECT_EQ(json::parse(invoke("offline_mt_status", {{"source", a}, {"target", b}}).out)["status"], "unsupported")
        << a << " " << b;
  EXPECT_EQ(invoke("offline_mt_languages", {{"source", "../x"}}).out, "[]");
  // Errors come back on standard output with exit code 1, and the text names the absent argument.
  auto missing = invoke("offline_mt_status", {{"source", "ja"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("target"), std::string::npos);
}

TEST_F(MtCli, InstallsAPairWithEventsAndRemovesIt) {
  testing::Models m;
  fake_.set_records_list(testing::concat({testing::serve_leg(fake_, "ja", "en", m.model("the"), m.vocab()),
                                          testing::serve_leg(fake_, "en", "de", m.model("dog"), m.vocab())}));
  auto a = invoke("offline_mt_install", {{"source", "ja"}, {"target", "de"}});
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  auto st = json::parse(a.out);
  EXPECT_EQ(st["status"], "installed");
  EXPECT_EQ(st["bytes"], 0);
  std::vector<json> events;
  std::istringstream lines(a.err);
  // Progress arrives on standard error as one JSON object per line; other lines there are passed
  // over.
  for (std::string l; std::getline(lines, l);)
    if (l.starts_with("{")) events.push_back(json::parse(l));
  ASSERT_EQ(events.size(), 4u) << a.err;
  // Files this small give no progress in mid-download, leaving the opening event, one verify for
  // each of the two legs and the final done.
  const char* phases[] = {"download", "verify", "verify", "done"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i]["event"], "offline-mt:install");
    EXPECT_EQ(events[i]["payload"]["phase"], phases[i]);
  }
  EXPECT_EQ(events[3]["payload"]["done"], events[3]["payload"]["total"]);
  EXPECT_TRUE(fs::exists(models() / "ja-en" / "VERSION"));
  EXPECT_TRUE(fs::exists(models() / "en-de" / "VERSION"));
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort. The exact list also proves that no staging
  // folder stayed behind.
  for (const auto& e : fs::directory_iterator(models())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"en-de", "ja-en", "records.json"}));

  EXPECT_EQ(invoke("offline_mt_remove").out, "null");
  EXPECT_FALSE(fs::exists(models()));
}

TEST_F(MtCli, AFailedDownloadSaysWhyAndLeavesNothing) {
  auto leg = testing::serve_leg(fake_, "en", "de", "m", "v");
  leg[1]["attachment"]["location"] = "gone.zst";
  fake_.set_records_list(leg);
  auto a = invoke("offline_mt_install", {{"source", "en"}, {"target", "de"}});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.out, "The download failed (404 Not Found).");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(models())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"records.json"});
}

// The word tutor without a language model, on an installed pair whose model
// answers every piece with "dog".
TEST_F(MtCli, WordTutorTranslatesThroughTheOfflineEngine) {
  testing::Models m;
  m.install(models(), "en-de", m.model("dog"));
  json args = {{"text", " cat "},         {"sentence", "the cat sat on the mat."},
               {"source", "en"},          {"target", "de"},
               {"sourceName", "English"}, {"targetName", "German"},
               {"llm", nullptr},          {"offline", true}};
  auto a = invoke("learn_lookup", args);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  auto l = json::parse(a.out);
  EXPECT_TRUE(testing::all_words(l["translation"], "dog")) << a.out;
  EXPECT_TRUE(testing::all_words(l["sentence_translation"], "dog")) << a.out;
  EXPECT_EQ(l["engine"], "offline");
  EXPECT_EQ(l["definition"], "");
  EXPECT_EQ(l["examples"], json::array());
  // No en-fr leg is on disk, and the answer is a bare code rather than a sentence.
  args["target"] = "fr";
  EXPECT_EQ(invoke("learn_lookup", args).out, "offlineNotInstalled");
}

}  // namespace
}  // namespace varnel::offline_mt
