// Installing and removing pairs from a fake registry that serves files
// packed by zstd and hashed by sha256sum.
#include "mt/installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "mt/http.h"
#include "mt/model_dir.h"
#include "mt/worker.h"
#include "tests/mt/fixtures.h"

namespace varnel::offline_mt {
namespace {

namespace fs = std::filesystem;
using testing::FakeRegistry;
using testing::Models;
using testing::record;
using testing::serve_leg;
using testing::TempDir;
using json = nlohmann::json;

// Drives installation, removal and translation in the test's own process against a fake registry,
// and checks results, progress events, requests made and what is left on disk. The fixture calls
// init() on a temporary home and points the download origin at its server; both settings are
// process-wide, as are the stall limit and the models kept in memory. The fixture's tests publish
// their records first, then install, then look at the folder. Hidden names in it are staging
// folders and must be gone after success and failure alike.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    init(home_.path());
    dir_ = home_.path() / "offline-mt";
    ::setenv("VARNEL_TEST_MT_ORIGIN", fake_.origin().c_str(), 1);
  }
  // Installs and keeps the events.
  Result<Status> install(const std::string& a, const std::string& b, std::vector<Progress>* events = nullptr) {
    return install_with(a, b, [&](const Progress& p) {
      if (events) events->push_back(p);
    });
  }
  // Requests for attachments (not the record list).
  std::size_t downloads(const std::string& part = "") {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) {
      std::string p = r["path"];
      if (!p.starts_with("/v1/") && p.find(part) != std::string::npos) ++n;
    }
    return n;
  }
  std::vector<std::string> staging() {
    std::vector<std::string> out;
    // With an error code, a folder that doesn't exist yet gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec))
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename());
    return out;
  }

  TempDir home_{"install"};
  fs::path dir_;
  FakeRegistry fake_;
};

TEST_F(Installer, InstallsBothLegsOfAPairThenRemovesEverything) {
  Models models;
  auto records = testing::concat({serve_leg(fake_, "ja", "en", models.model("the"), models.vocab()),
                                  serve_leg(fake_, "en", "de", models.model("dog", 2), models.vocab(), "3.2")});
  fake_.set_records_list(records);
  // A leftover of an interrupted installation is replaced.
  testing::write(dir_ / ".ja-en.new" / "stale", "x");
  std::vector<Progress> events;
  auto st = install("ja", "de", &events);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->status, "installed");
  std::uint64_t total = 0;
  // Progress counts packed bytes, so the expected total is the sum of the four published sizes.
  for (const auto& r : records) total += r["attachment"]["size"].get<std::uint64_t>();
  ASSERT_EQ(events.size(), 4u);
  auto expect = [&](const Progress& p, const char* phase, std::uint64_t done) {
    EXPECT_EQ(p.phase, phase);
    EXPECT_EQ(p.done, done);
    EXPECT_EQ(p.total, total);
  };
  std::uint64_t first_leg =
      records[0]["attachment"]["size"].get<std::uint64_t>() + records[1]["attachment"]["size"].get<std::uint64_t>();
  expect(events[0], "download", 0);
  expect(events[1], "verify", first_leg);
  expect(events[2], "verify", total);
  expect(events[3], "done", total);
  // The ordered type keeps insertion order, so the serialised text, key order included, can be
  // compared.
  nlohmann::ordered_json first = events[0];
  EXPECT_EQ(first.dump(), "{\"phase\":\"download\",\"done\":0,\"total\":" + std::to_string(total) + "}");
  EXPECT_EQ(testing::slurp(dir_ / "ja-en" / "VERSION"), "3.1.0");
  EXPECT_EQ(testing::slurp(dir_ / "en-de" / "VERSION"), "3.2");
  EXPECT_EQ(testing::slurp(dir_ / "ja-en" / "vocab.jaen.spm"), models.vocab());
  EXPECT_FALSE(fs::exists(dir_ / "ja-en" / "stale"));
  EXPECT_TRUE(staging().empty());
  EXPECT_EQ(downloads(), 4u);
  for (const auto& r : fake_.requests()) EXPECT_EQ(r["agent"], "Varnel-Desktop");
  // The ja-en model answers "the" and the en-de model "dog" whatever the input, so a result
  // starting with "dog" shows that the second leg had the last word.
  auto out = translate({"a cat"}, "ja", "de");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->at(0).substr(0, 3), "dog");

  // Installed already: no download, two events of nothing.
  events.clear();
  EXPECT_EQ(install("ja", "de", &events)->status, "installed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, "download");
  EXPECT_EQ(events[1].phase, "done");
  EXPECT_EQ(events[1].total, 0u);
  EXPECT_EQ(downloads(), 4u);
  // The same language: nothing to install.
  EXPECT_EQ(install("de", "de-AT")->status, "unsupported");

  ASSERT_TRUE(remove());
  EXPECT_FALSE(fs::exists(dir_));
  // Removal also has to drop models already loaded by the translate() above; otherwise the next
  // call could still answer from memory.
  EXPECT_TRUE(cached_legs_ForTesting().empty());
  EXPECT_EQ(translate({"a"}, "ja", "de").error(), kNotInstalled);
  EXPECT_TRUE(remove());  // no folder is success
  EXPECT_EQ(status("ja", "de")->status, "download");
}

TEST_F(Installer, FailuresLeaveNoStagingAndKeepEarlierLegs) {
  auto files = testing::concat({serve_leg(fake_, "en", "ok", "model", "vocab")});
  auto leg = [&](const std::string& t) { return serve_leg(fake_, "en", t, "model " + t, "vocab " + t); };
  json missing = leg("aa");
  missing[0]["attachment"]["location"] = "main/nowhere.zst";
  json null_hash = leg("ab");
  null_hash[1]["decompressedHash"] = nullptr;
  json wrong_hash = leg("ac");
  wrong_hash[0]["decompressedHash"] = std::string(64, 'a');
  json upper_hash = leg("ad");
  std::string h = upper_hash[0]["decompressedHash"];
  // The same digest in capitals counts as a mismatch: the comparison is case-sensitive.
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper_hash[0]["decompressedHash"] = h;
  json stall = leg("ae");
  stall[1]["attachment"]["location"] = "stall/vocab.zst";
  json not_zstd = leg("af");
  // The plain bytes are exactly what the hash was made from, so an installer that hashed a body it
  // couldn't unpack would wrongly accept it.
  testing::write(fake_.root() / "files" / "plain.bin", "model af");
  not_zstd[0]["attachment"]["location"] = "plain.bin";
  json no_trgvocab = json::array({record("model.enag.bin", "model", "en", "ag", "3.0", "h", "m", 1),
                                  record("srcvocab.enag.spm", "srcvocab", "en", "ag", "3.0", "h", "s", 1)});
  // Far more bytes than published, and a frame of no declared size that
  // unpacks past the cap.
  json flood = leg("ah");
  flood[0]["attachment"] = {{"location", "flood/400"}, {"size", 300000}};
  json bomb = leg("ai");
  // Piping hides the length from zstd, and a long run of zeros packs into a small file, so the
  // download passes and unpacking has to hit the limit. The old hash stays in the record, yet the
  // size message is expected: the cap acts before the checksum.
  testing::run("head -c 1100M /dev/zero | zstd -q -1 > '" + (fake_.root() / "files" / "bomb.zst").string() + "'");
  bomb[0]["attachment"] = {{"location", "bomb.zst"}, {"size", fs::file_size(fake_.root() / "files" / "bomb.zst")}};
  fake_.set_records_list(
      testing::concat({files, missing, null_hash, wrong_hash, upper_hash, stall, not_zstd, no_trgvocab, flood, bomb}));
  set_stall_limit_ForTesting(std::chrono::seconds(2));

  struct Case {
    const char* target;
    std::string message;
  } cases[] = {
      {"aa", "The download failed (404 Not Found)."},
      {"ab", "No checksum for the model."},
      {"ac", "The download was damaged (checksum mismatch). Try again."},
      {"ad", "The download was damaged (checksum mismatch). Try again."},
      {"af", "The download was damaged (checksum mismatch). Try again."},
      {"ag", "There's no built-in model for en \u2192 ag."},
      {"ah", std::string(kTooLargeDownload)},
      {"ai", std::string(kTooLargeUnpacked)},
  };
  // Each failure has to leave neither a staging folder nor a half-filled final one, and the next
  // case then starts from the same state.
  for (const auto& c : cases) {
    EXPECT_EQ(install("en", c.target).error(), c.message) << c.target;
    EXPECT_TRUE(staging().empty()) << c.target;
    EXPECT_FALSE(fs::exists(dir_ / (std::string("en-") + c.target))) << c.target;
  }
  auto stalled = install("en", "ae");
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().find("too slow"), std::string::npos) << stalled.error();
  EXPECT_TRUE(staging().empty());

  // A pivot whose second leg fails keeps its first leg installed, and a
  // pair one of whose legs has no file set fails before any download.
  std::size_t before = downloads();
  // The legs are ok to en and en to ag; neither has a file set, and the message names the first.
  EXPECT_EQ(install("ok", "ag").error(), "There's no built-in model for ok \u2192 en.");
  EXPECT_EQ(downloads(), before);
  ASSERT_TRUE(install("en", "ok"));
  EXPECT_TRUE(leg_installed(dir_, {"en", "ok"}));
  EXPECT_EQ(status("en", "ok")->status, "installed");
}

TEST_F(Installer, BodiesLongerOrShorterThanPublishedAndManyMegabytes) {
  // Random bytes barely compress, so the packed model stays near 3 MiB and arrives in several
  // progress steps.
  const std::string big = random_bytes(3 << 20, 7);
  json files = serve_leg(fake_, "en", "de", big, "vocab");
  const std::uint64_t model_size = files[0]["attachment"]["size"];
  files[0]["attachment"]["size"] = 1000;                    // the server sends more
  files[1]["attachment"]["size"] = std::uint64_t(1) << 62;  // and less; no huge reservation
  fake_.set_records_list(files);
  std::vector<Progress> events;
  ASSERT_TRUE(install("en", "de", &events));
  const std::uint64_t total = 1000 + (std::uint64_t(1) << 62);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().done, 0u);
  bool past_total = false;
  // The first event and the closing verify and done are left out; what lies between must be
  // download events with a strictly growing count.
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, "download");
    EXPECT_GT(events[i].done, events[i - 1].done);
    past_total |= events[i].done > 1000;
  }
  EXPECT_TRUE(past_total);
  EXPECT_EQ(events[events.size() - 2].phase, "verify");
  // The model counts with the bytes received, about 3 MiB instead of 1000, and the vocabulary with
  // its published 2^62 although little arrived. The last event returns to the published total, so
  // the count steps back at the end.
  EXPECT_EQ(events[events.size() - 2].done, model_size + (std::uint64_t(1) << 62));
  EXPECT_EQ(events.back().done, total);
  EXPECT_EQ(testing::slurp(dir_ / "en-de" / "model.ende.intgemm.alphas.bin"), big);
}

TEST_F(Installer, PairsSharingALegInstallTogether) {
  fake_.set_records_list(
      testing::concat({serve_leg(fake_, "ja", "en", random_bytes(2 << 20, 1), "v1"),
                       serve_leg(fake_, "en", "de", "m2", "v2"), serve_leg(fake_, "en", "fr", "m3", "v3")}));
  // Both start as errors, so a thread that never stored its result would fail the assertions. Each
  // thread writes its own variable, and they are read after both joins.
  Result<Status> de = fail(""), fr = fail("");
  std::thread a([&] { de = install("ja", "de"); });
  std::thread b([&] { fr = install("ja", "fr"); });
  // Both joins come before the assertions, because a failed ASSERT returns and destroying a
  // joinable std::thread ends the program.
  a.join();
  b.join();
  ASSERT_TRUE(de) << de.error();
  ASSERT_TRUE(fr) << fr.error();
  EXPECT_EQ(de->status, "installed");
  EXPECT_EQ(fr->status, "installed");
  // Two requests are the model and the vocabulary of one installation; a repeated one would make
  // four.
  EXPECT_EQ(downloads("jaen"), 2u);  // ja-en once: the second pair found it installed
  EXPECT_TRUE(leg_installed(dir_, {"ja", "en"}));
  EXPECT_TRUE(leg_installed(dir_, {"en", "de"}));
  EXPECT_TRUE(leg_installed(dir_, {"en", "fr"}));
  EXPECT_TRUE(staging().empty());
}

TEST(InstallerAlone, NeedsTheFolderAndTheRecordList) {
  // Expects the not-ready error, so no earlier test in the same process may have called init().
  EXPECT_EQ(install_with("ja", "de", [](const Progress&) {}).error(), kNotReady);
  EXPECT_EQ(remove().error(), kNotReady);
  TempDir home("alone");
  init(home.path());
  ::setenv("VARNEL_TEST_MT_ORIGIN", "http://127.0.0.1:1", 1);
  // Nothing to download, but the list is still needed.
  auto st = install_with("ja", "ja", [](const Progress&) {});
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

}  // namespace
}  // namespace varnel::offline_mt
