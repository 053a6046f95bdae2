// Installing, listing and removing the speech engine through the program
// (`varnel --invoke`), from packages made at test time and served on
// 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/sha256.h"
#include "tests/media/kokoro/fixture.h"
#include "tests/support/tar_builder.h"

namespace varnel::kokoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;
using testing::write;

// Runs the real program as a child process and judges it by its exit status, its standard output,
// the JSON events on standard error and the files it leaves. Each test has its own home folder and
// package server. A package has to be put under the server's root, and its name, size and digest
// into the table file, before an install is invoked, since the child reads both while it runs. The
// tests then look into the engine folder for the outcome.
struct Answer {
  int status;
  std::string out, err;
  std::vector<json> events;
};

class KokoroCli : public ::testing::Test {
 protected:
  // An empty `base` stands for this test's server. `extra` lands after the fixed assignments and
  // before the program's name, so it is read by env as further variables. The paths sit in single
  // quotes in a shell command and so must not contain one themselves.
  Answer invoke(const std::string& name, const std::string& base = "", const std::string& extra = "") {
    auto out = home_.path() / "stdout", err = home_.path() / "stderr";
    std::string cmd = "env HOME='" + home_.path().string() + "' XDG_DATA_HOME='" + (home_.path() / "data").string() +
                      "' VARNEL_KOKORO_BASE='" + (base.empty() ? server_.origin() : base) +
                      "' VARNEL_KOKORO_TEST_PACKAGES='" + (home_.path() / "packages.json").string() + "' " + extra +
                      " " VARNEL_EXE " --invoke " + name + " '{}' >'" + out.string() + "' 2>'" + err.string() + "'";
    int st = std::system(cmd.c_str());
    // A run that did not exit normally becomes -1, which matches neither the 0 nor the 1 that the
    // tests expect.
    Answer a{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err), {}};
    // Just one newline is removed, so that the answer can be compared whole with the expected JSON
    // or message.
    if (!a.out.empty() && a.out.back() == '\n') a.out.pop_back();
    // Lines that begin with a brace are taken as events, and one that is not valid JSON throws and
    // fails the test. Other lines stay readable in `err`.
    std::istringstream lines(a.err);
    for (std::string l; std::getline(lines, l);)
      if (l.starts_with("{")) a.events.push_back(json::parse(l));
    return a;
  }
  // Serves `bytes` as the model package, declared with `digest` (its own
  // by default) and `size`.
  void offer(const std::string& bytes, std::optional<std::string> digest = std::nullopt, std::uint64_t size = 5000000) {
    write(server_.root() / "kokoro-model-1.0.tar.gz", bytes);
    // The declared size is independent of the real length of `bytes`; the tests use this to tell
    // which of the two the program reports.
    json table = json::array(
        {{{"name", "kokoro-model-1.0.tar.gz"}, {"size", size}, {"sha256", digest.value_or(base::sha256_hex(bytes))}}});
    write(home_.path() / "packages.json", table.dump());
  }
  // Has to agree with the XDG_DATA_HOME that invoke() sets, or the tests would look where the
  // child never wrote.
  fs::path data() const { return home_.path() / "data" / "com.varnel.desktop"; }
  fs::path engine() const { return data() / "kokoro"; }
  bool leftovers() const { return fs::exists(data() / "kokoro-new") || fs::exists(data() / "kokoro-download.tar.gz"); }

  testing::TempDir home_{"cli"};
  testing::Server server_;
};

std::string model_package(std::size_t model_bytes = 3670016) {
  // Noise keeps the archive about as large as the model, so that the number of progress events can
  // be foretold. The voices are given out of alphabetical order and beside a text file, to show
  // that the list is sorted and holds voices only.
  return testing::package({{"model.onnx", testing::noise(model_bytes)},
                           {"voices/bf_alice.bin", std::string(1024, '\0')},
                           {"voices/af_heart.bin", std::string(1024, '\0')},
                           {"voices/am_adam.bin", std::string(1024, '\0')},
                           {"voices/notes.txt", "x"}});
}

TEST_F(KokoroCli, InstallsWithEventsListsVoicesAndRemoves) {
  const auto pkg = model_package();  // 3.5 MiB of model
  offer(pkg);
  EXPECT_EQ(invoke("kokoro_status").out, R"({"installed":false,"voices":[],"bytes":5000000,"supported":true})");
  auto a = invoke("kokoro_install", server_.origin() + "//");
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_EQ(a.out, R"({"installed":true,"voices":["af_heart","am_adam","bf_alice"],"bytes":5000000,"supported":true})");
  std::vector<std::string> phases;
  for (const auto& e : a.events) {
    EXPECT_EQ(e["event"], "kokoro:install");
    phases.push_back(e["payload"]["phase"]);
  }
  // One event opens the download at 0, and one more follows for each full MiB passed: 3.5 MiB pass
  // the marks at 1, 2 and 3.
  const std::vector<std::string> want = {"download", "download", "download", "download", "verify", "extract", "done"};
  ASSERT_EQ(phases, want) << a.err;
  EXPECT_EQ(a.events[0]["payload"], json({{"phase", "download"}, {"done", 0}, {"total", 5000000}}));
  for (int i = 1; i <= 3; ++i) {
    std::uint64_t done = a.events[i]["payload"]["done"];
    // Event i is sent once its mark has been passed, so event 2 reports more than 2097152 bytes.
    EXPECT_GT(done, std::uint64_t(i) << 20);
    EXPECT_LT(done, pkg.size());  // none at the very end
  }
  EXPECT_EQ(a.events[4]["payload"], json({{"phase", "verify"}, {"done", 0}, {"total", 0}}));
  // The closing figure is the declared 5000000, although fewer bytes than that were downloaded.
  EXPECT_EQ(a.events[6]["payload"], json({{"phase", "done"}, {"done", 5000000}, {"total", 5000000}}));
  EXPECT_EQ(slurp(engine() / "VERSION"), "1.0");
  EXPECT_FALSE(leftovers());
  // Parsing the whole log as one JSON value also demands a single request, since a second entry
  // would be trailing text and throw.
  auto req = json::parse(server_.requests());
  EXPECT_EQ(req["path"], "/kokoro-model-1.0.tar.gz");  // one "/" whatever the base ends with
  EXPECT_EQ(req["agent"], "Varnel-Desktop");

  // The installed test reads VERSION trimmed.
  write(engine() / "VERSION", "1.0\n");
  EXPECT_EQ(json::parse(invoke("kokoro_status").out)["installed"], true);
  // Another version counts as not installed even though the model and voices are still in the
  // folder.
  write(engine() / "VERSION", "1.1");
  EXPECT_EQ(json::parse(invoke("kokoro_status").out)["installed"], false);

  // The second round finds nothing to remove and must succeed with the same answer.
  for (int i = 0; i < 2; ++i) {
    auto r = invoke("kokoro_remove");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, R"({"installed":false,"voices":[],"bytes":5000000,"supported":true})");
  }
  EXPECT_FALSE(fs::exists(engine()));
}

TEST_F(KokoroCli, ALaterPackageCountsFromTheDeclaredSizesBeforeIt) {
  // The first package stays below 1 MiB and so sends only its opening event. The second holds 1.6
  // MB of noise and passes the 1 MiB mark once.
  const auto first = model_package(1000),
             second = testing::package({{"voices/bm_george.bin", testing::noise(1600000)}});
  write(server_.root() / "kokoro-model-1.0.tar.gz", first);
  write(server_.root() / "extra.tar.gz", second);
  json table =
      json::array({{{"name", "kokoro-model-1.0.tar.gz"}, {"size", 5000000}, {"sha256", base::sha256_hex(first)}},
                   {{"name", "extra.tar.gz"}, {"size", 7}, {"sha256", base::sha256_hex(second)}}});
  write(home_.path() / "packages.json", table.dump());
  auto a = invoke("kokoro_install");
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(json::parse(a.out)["voices"], json({"af_heart", "am_adam", "bf_alice", "bm_george"}));
  std::vector<std::string> phases;
  for (const auto& e : a.events) phases.push_back(e["payload"]["phase"]);
  // The second package has no opening event at 0, so index 3 is the one sent after its first MiB.
  const std::vector<std::string> want = {"download", "verify", "extract", "download", "verify", "extract", "done"};
  ASSERT_EQ(phases, want) << a.err;
  std::uint64_t done = a.events[3]["payload"]["done"];
  // The count starts from the first package's declared 5000000, not its real length, which gives
  // more than 6048576. That is above the total of 5000007, because the second package declares
  // only 7 bytes.
  EXPECT_GT(done, 5000000u + (1u << 20));
  EXPECT_EQ(a.events[3]["payload"]["total"], 5000007);
  EXPECT_EQ(a.events[6]["payload"]["done"], 5000007);
}

TEST_F(KokoroCli, FailedInstallsLeaveTheOldEngineAndNoWorkingFiles) {
  write(engine() / "VERSION", "1.0");
  // The word "old" marks the earlier model, so the check after each case can tell it from a
  // replaced one.
  write(engine() / "model.onnx", "old");
  const auto good = model_package(1000);
  auto digest = base::sha256_hex(good);
  auto off_by_one = digest;
  // Changing one hex digit keeps the digest well formed, so the case reaches the comparison,
  // unlike the "abc" case, which is refused as no checksum at all.
  off_by_one[10] = off_by_one[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* what;
    // Run just before its case, because the cases write to the same package and table files and
    // would overwrite each other if prepared together.
    std::function<void()> serve;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"404",
       [&] {
         offer(good);
         // The table still lists the package, so the program asks for it and gets the 404.
         fs::remove(server_.root() / "kokoro-model-1.0.tar.gz");
       },
       "The download failed (404 Not Found)."},
      {"digest", [&] { offer(good, off_by_one); }, "The download was damaged (checksum mismatch). Try again."},
      {"no digest", [&] { offer(good, std::string("abc")); }, "No checksum for the Kokoro package."},
      {"not gzip", [&] { offer("plain text"); }, "The package couldn't be unpacked."},
      {"no model",
       [&] {
         offer(testing::package({{"voices/af_heart.bin", "x"}}));
       },
       "The package couldn't be unpacked."},
      {"link out",
       [&] {
         // Type '2' is a symbolic link in tar. This archive is built entry by entry, as package()
         // only packs regular files that it wrote itself.
         varnel::testing::write_tar_gz(home_.path() / "bad.tar.gz", {{.name = "model.onnx", .data = "m"},
                                                                     {.name = "voices", .type = '2', .link = "/etc"}});
         offer(slurp(home_.path() / "bad.tar.gz"));
       },
       "The Kokoro package has a file or link that leads outside its folder (voices), so it wasn't installed."},
      {"larger than declared",
       [&] {
         offer(good, std::nullopt, 1);
         // Replaces the served file after offer() has stored the digest of `good`. The digest
         // would not match either, so the expected message shows that the size check is what ends
         // the download.
         write(server_.root() / "kokoro-model-1.0.tar.gz", good + std::string(17 << 20, 'x'));
       },
       "The download is much larger than the package should be. Try again later."},
  };
  for (const auto& c : cases) {
    c.serve();
    auto a = invoke("kokoro_install");
    EXPECT_EQ(a.status, 1) << c.what;
    EXPECT_EQ(a.out, c.message) << c.what;
    EXPECT_FALSE(leftovers()) << c.what;
    EXPECT_EQ(slurp(engine() / "model.onnx"), "old") << c.what;
  }
  // Without the runtime package the engine is offered nowhere.
  auto bare = json::parse(invoke("kokoro_status", "", "VARNEL_KOKORO_RUNTIME='" + home_.path().string() + "'").out);
  EXPECT_EQ(bare["supported"], false);
  EXPECT_EQ(bare["reason"], "The built-in voices need Node and the speech runtime package on this computer.");
  // A base that is not this machine's loopback is not obeyed: the build's
  // own table, which carries no digest, so nothing is offered.
  offer(good);
  // The address belongs to a range reserved for documentation. The table just offered declares
  // 5000000 bytes, so the different figure below shows that it was not read.
  auto elsewhere = json::parse(invoke("kokoro_status", "http://192.0.2.1:1").out);
  EXPECT_EQ(elsewhere["bytes"], 170068501);
  EXPECT_EQ(elsewhere["supported"], false);
  EXPECT_EQ(elsewhere["reason"], "This build has no built-in voices.");
}

}  // namespace
}  // namespace varnel::kokoro
