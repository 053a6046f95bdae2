// The managed Suwayomi server: its files, the release check and install
// through the real program against an HTTPS release host, the stand-in
// server's start, adoption, stops, sweep, update and uninstall.
//
// Port 4567 belongs to the stand-in, so the binary runs its tests in a
// private network namespace of its own (main re-executes it under
// `unshare -rn`, or `unshare -n` as root so that a second user exists there,
// with the loopback interface up). Listing the tests needs none; where none
// can be made, each test on the port fails naming what is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/read_file.h"
#include "base/sha256.h"
#include "shell/log.h"
#include "sources/managed/commands.h"
#include "sources/managed/install.h"
#include "sources/managed/process.h"
#include "sources/managed/server.h"
#include "tests/invoke_cli.h"
#include "tests/served_cli.h"
#include "tests/support/fake_mangadex.h"
#include "tests/support/fixtures.h"
#include "tests/support/tar_builder.h"
#include "tests/support/zip_builder.h"

// Passed to posix_spawnp, so that child processes inherit the settings the tests make with setenv.
extern char** environ;

namespace varnel::suwayomi_manage {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeMangadex;
using testing::invoke_cli;

const std::string kExe = VARNEL_EXE;
const std::string kBindArg = "-Dsuwayomi.tachidesk.config.server.ip=127.0.0.1";

// Why the tests on port 4567 cannot run here, or empty.
std::string netns_missing() {
  // main sets this variable to "1" inside the namespace, or to text such as "missing unshare -rn"
  // when none can be made. Skipping the 8 characters of "missing " leaves the refused command for
  // the message.
  const char* v = std::getenv("VARNEL_MANAGED_NETNS");
  if (v && std::string_view(v).starts_with("missing "))
    return "no private network namespace here (" + std::string(v + 8) +
           " was refused): this test needs port 4567 to itself";
  return {};
}
const std::string kFeedPath = "/repos/Suwayomi/Suwayomi-Server/releases/latest";

// Reads in binary, so archives and hashes are exact. A missing file reads as an empty string,
// which the comparisons then report as a difference.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A built archive and the SHA-256 of its bytes in hex, which tests put into the feed as they are
// or altered to provoke a refusal.
struct Release {
  fs::path archive;
  std::string sha;
};

// A release as the project ships one, made of a jar holding WebUI.zip and
// the stand-in "java" a few folders down.
Release make_release(const fs::path& dir, const std::string& version) {
  // The archive keeps a top folder named after the version, so the jar ends up at
  // server/Suwayomi-Server-v1.0.0-linux-x64/bin. Tests therefore locate installed files with
  // find_file instead of a fixed path.
  const fs::path stage = dir / ("stage-" + version);
  const fs::path top = stage / ("Suwayomi-Server-" + version + "-linux-x64");
  // The page contains the version, so a test can tell which release the web interface was unpacked
  // from.
  const std::string webui =
      testing::zip_bytes({{"index.html", "<html>" + version}, {"assets/", ""}, {"assets/app.js", "1"}});
  testing::write_zip(top / "bin" / kJarName, {{"META-INF/MANIFEST.MF", "Main-Class: x\n"}, {"WebUI.zip", webui}});
  fs::create_directories(top / "jre" / "bin");
  fs::copy_file(FAKE_JAVA, top / "jre" / "bin" / kJavaName, fs::copy_options::overwrite_existing);
  std::ofstream(top / "jre" / "bin" / "version") << version << "\n";
  Release r;
  r.archive = dir / (version + "-linux-x64.tar.gz");
  const std::string cmd = "tar -czf '" + r.archive.string() + "' -C '" + stage.string() + "' .";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // Taken from the finished archive, so it must be computed after tar has run.
  r.sha = base::sha256_hex(read_all(r.archive));
  return r;
}

json asset(const std::string& name, const std::string& url, const json& digest) {
  json a = {{"name", name}, {"browser_download_url", url}};
  // A null digest leaves the key out altogether, which is how a release without a checksum is
  // built.
  if (!digest.is_null()) a["digest"] = digest;
  return a;
}

std::string upper(std::string s) {
  // The cast to unsigned char is required, because toupper is undefined for negative values and
  // char may be signed.
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Every process whose executable lies below `dir`.
std::vector<pid_t> running_from(const fs::path& dir) {
  std::vector<pid_t> out;
  // Processes whose executable cannot be read are passed over. The folder is made canonical
  // because the kernel's paths have links resolved; canonical throws for a missing path, so `dir`
  // must exist.
  for (const auto& p : process_table())
    if (p.exe && path_within(*p.exe, fs::canonical(dir))) out.push_back(p.pid);
  return out;
}

// Polls every 20 ms. The extra call after the limit catches a condition that became true during
// the last sleep, and means f runs at least once even with a limit of zero.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 8000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// Starts a program found through PATH and returns without waiting. The process is a child of this
// test, so it stays a zombie after its end until a waitpid collects it; several tests rely on that
// to read its exit status.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay alive until posix_spawnp returns.
  // The const_cast only satisfies the POSIX signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ), 0) << argv[0];
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The setup events of one run, as [phase, done, total, label].
std::vector<json> setup_events(const std::string& err) {
  std::vector<json> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    // Log lines share the stream with the events. A failed parse gives a discarded value, for
    // which is_object is false, so such lines drop out without an exception.
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "suwayomi:setup") {
      const auto& p = j["payload"];
      out.push_back(json::array({p["phase"], p["done"], p["total"], p["label"]}));
    }
  }
  return out;
}

// Each test has its own data folder, release host and settings, and ends
// every stand-in it left running.
class Managed : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAIL returns before dir_ is set, and GoogleTest still calls TearDown, which takes the empty
    // dir_ as the sign that there is nothing to clean up.
    if (auto why = netns_missing(); !why.empty()) FAIL() << why;
    // Process id and test name keep the folders of parallel runs and of different tests apart.
    dir_ = fs::temp_directory_path() / ("varnel-managed-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    host_ = std::make_unique<FakeMangadex>(json::object(), dir_ / "tls");
    ASSERT_TRUE(host_->ok());
    // Settings go through the environment because they must reach both the programs started by
    // run() and the functions the tests call in this process.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("VARNEL_SUWAYOMI_RELEASES", host_->origin().c_str(), 1);
    setenv("VARNEL_SUWAYOMI_CA_FILE", host_->ca_file().c_str(), 1);
    // 45 checks 100 ms apart: room for the stand-in's start on a loaded machine.
    setenv("VARNEL_SUWAYOMI_CHECK_PAUSE_MS", "100", 1);
    ASSERT_FALSE(about_ok()) << "something answers on 4567 before the test";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    // Servers started by the program are not children of this test, so they are found by
    // executable path. This has to come before the folder is removed, since running_from needs it
    // to exist.
    for (pid_t pid : running_from(dir_)) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // The port must be quiet before the next test, whose SetUp fails if anything still answers.
    EXPECT_TRUE(eventually([] { return !about_ok(); }));
    for (const char* v :
         {"XDG_DATA_HOME", "VARNEL_SUWAYOMI_RELEASES", "VARNEL_SUWAYOMI_CA_FILE", "VARNEL_SUWAYOMI_CHECK_PAUSE_MS",
          "VARNEL_FAKE_JAVA_MUTE", "VARNEL_FAKE_JAVA_TERM", "VARNEL_FAKE_JAVA_DELAY_MS", "VARNEL_FAKE_JAVA_ARGS"})
      unsetenv(v);
    // The host ends before the folder with its TLS files is deleted.
    host_.reset();
    fs::remove_all(dir_);
  }

  fs::path base() const { return dir_ / "data" / "com.varnel.desktop" / "suwayomi-managed"; }

  // The feed lists `assets`; "/dl/<name>" serves each release archive.
  void serve(const std::vector<json>& assets, const std::vector<Release>& files = {}, bool no_length = false,
             json routes = json::object()) {
    // The tag is v1.2.0 whatever versions the archives hold, so update checks compare the running
    // server against v1.2.0. An entry already in `routes` for the feed path is overwritten.
    routes[kFeedPath] = {{"body", json({{"tag_name", "v1.2.0"}, {"assets", assets}}).dump()},
                         {"type", "application/json"}};
    for (const auto& f : files)
      routes["/dl/" + f.archive.filename().string()] = {{"file", f.archive.string()}, {"no_length", no_length}};
    // Replaces the whole scenario, so routes from an earlier serve() call are gone.
    host_->set_scenario({{"routes", routes}});
  }
  std::string url(const Release& r) const { return host_->origin() + "/dl/" + r.archive.filename().string(); }

  // Each call is a program run of its own. Whatever carries over between calls does so through the
  // data folder or a server process left running.
  testing::CliRun run(const std::string& name) { return invoke_cli(kExe, dir_ / "work", name, json::object()); }

  fs::path dir_;
  std::unique_ptr<FakeMangadex> host_;
};

TEST(ManagedFiles, FindFileWalksEveryLayout) {
  const fs::path root = fs::temp_directory_path() / ("varnel-find-" + std::to_string(::getpid()));
  fs::remove_all(root);
  testing::write_bytes(root / "a" / "b" / "c" / "java", "deep");
  // A file named "Java" lies directly under the root, so a search that ignored case could return
  // it instead of the deep one.
  testing::write_bytes(root / "Java", "case differs");
  // The link points back to its own ancestor, a/b/loop to a, so a walk that followed it without a
  // check would never end.
  fs::create_directory_symlink(root / "a", root / "a" / "b" / "loop");
  auto found = find_file(root, "java");
  ASSERT_TRUE(found);
  EXPECT_EQ(read_all(*found), "deep");
  EXPECT_FALSE(find_file(root, "Suwayomi-Server.jar"));
  EXPECT_FALSE(find_file(root / "missing", "java"));
  fs::remove_all(root);
}

// A link out of the folder is never followed: the system's own java, or a
// folder elsewhere, is not the bundled runtime.
TEST(ManagedFiles, FindFileStaysInside) {
  const fs::path root = fs::temp_directory_path() / ("varnel-inside-" + std::to_string(::getpid()));
  fs::remove_all(root);
  testing::write_bytes(root / "elsewhere" / "bin" / "java", "outside");
  fs::create_directories(root / "server" / "a");
  fs::create_directory_symlink(root / "elsewhere", root / "server" / "a" / "jre");
  fs::create_symlink(root / "elsewhere" / "bin" / "java", root / "server" / "java");
  EXPECT_FALSE(find_file(root / "server", "java"));
  testing::write_bytes(root / "server" / "real" / "bin" / "java", "inside");
  // This link stays within the server folder, so either route to the file is acceptable: both read
  // "inside".
  fs::create_directory_symlink("real", root / "server" / "b");
  auto found = find_file(root / "server", "java");
  ASSERT_TRUE(found);
  EXPECT_EQ(read_all(*found), "inside");
  fs::remove_all(root);
}

TEST(ManagedFiles, ExtractZipSkipsEntriesThatLeave) {
  const fs::path root = fs::temp_directory_path() / ("varnel-unzip-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Paths are judged after "..": "d/../flat.txt" resolves to flat.txt and is written, while
  // "d/../../up.txt" would land beside the output folder and is skipped. Skipped entries do not
  // make the extraction fail.
  testing::write_zip(root / "a.zip", {{"../escape.txt", "x"},
                                      {"/abs.txt", "x"},
                                      {"d/../../up.txt", "x"},
                                      {"ok/", ""},
                                      {"ok/in.txt", "in"},
                                      {"d/../flat.txt", "flat"}});
  ASSERT_TRUE(extract_zip(root / "a.zip", root / "out"));
  EXPECT_EQ(read_all(root / "out" / "ok" / "in.txt"), "in");
  EXPECT_EQ(read_all(root / "out" / "flat.txt"), "flat");
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  testing::write_bytes(root / "not.zip", "plain text");
  EXPECT_FALSE(extract_zip(root / "not.zip", root / "out2"));
  fs::remove_all(root);
}

TEST_F(Managed, SeedingTheWebInterface) {
  EXPECT_EQ(seed_webui(app()).error(), "server jar not found");
  testing::write_zip(base() / "server" / "x" / kJarName, {{"other", ""}});
  fs::create_directories(base() / "data");
  EXPECT_EQ(seed_webui(app()).error(), "bundled WebUI.zip missing from server jar");
  // The jar still has no WebUI.zip here, so success shows that an existing web interface is kept
  // and the jar is not needed.
  testing::write_bytes(base() / "data" / "webUI" / "index.html", "seeded");
  EXPECT_TRUE(seed_webui(app()));
  testing::write_zip(base() / "server" / "x" / kJarName, {{"WebUI.zip", testing::zip_bytes({{"index.html", "new"}})}});
  // With the seeded folder gone, the next call has to unpack the new jar's WebUI.zip, and must
  // then delete the intermediate _webui_bundled.zip.
  fs::remove_all(base() / "data" / "webUI");
  ASSERT_TRUE(seed_webui(app()));
  EXPECT_EQ(read_all(base() / "data" / "webUI" / "index.html"), "new");
  EXPECT_FALSE(fs::exists(base() / "data" / "_webui_bundled.zip"));
}

TEST(ManagedRules, DigestsAndVersions) {
  // A usable digest is the lower-case prefix "sha256:" followed by exactly 64 hex digits.
  // Upper-case digits are accepted and come back in lower case; 63 digits, a "g", another
  // algorithm or a value that is no string give nothing.
  const std::string hex(64, 'a');
  const std::pair<json, std::optional<std::string>> digests[] = {
      {"sha256:" + hex, hex},
      {"sha256:" + upper(hex), hex},
      {"SHA256:" + hex, std::nullopt},
      {"sha256:" + hex.substr(1), std::nullopt},
      {"sha256:" + hex.substr(1) + "g", std::nullopt},
      {"sha512:" + hex, std::nullopt},
      {nullptr, std::nullopt},
      {42, std::nullopt},
  };
  for (const auto& [d, want] : digests) EXPECT_EQ(expected_digest(json{{"digest", d}}), want) << d;
  EXPECT_EQ(expected_digest(json::object()), std::nullopt);

  // Parts compare as numbers: 1.10.0 is newer than 1.9.3 because 10 > 9, and "010" counts as 10.
  // When the shared parts are equal the longer version wins, so 1.2.0 is newer than 1.2 but not
  // the reverse. The 23-digit version does not fit in 64 bits, and v2 must still count as newer
  // than it.
  const std::tuple<const char*, const char*, bool> versions[] = {
      {"v1.10.0", "v1.9.3", true},  {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", true},       {"v2.0", "v2.0", false},
      {"r1600", "v2.0", true},      {"beta", "alpha", true},
      {"beta", "beta", false},      {"010", "9", true},
      {"v1.9.3", "v1.10.0", false}, {"v2", "99999999999999999999999", true},
  };
  for (const auto& [a, b, want] : versions) EXPECT_EQ(version_newer(a, b), want) << a << " vs " << b;
}

// The stand-in's argv, the layout after install and the event table.
TEST_F(Managed, InstallsVerifiesAndStarts) {
  Release rel = make_release(dir_, "v1.0.0");
  // The Windows asset is listed first and must be passed over. Two assets fit Linux and the first
  // is taken, which the zero count for /dl/none confirms. Its digest is in upper case, so the
  // comparison must not depend on case.
  serve({asset("Suwayomi-Server-v1.0.0-windows-x64.zip", url(rel), "sha256:" + std::string(64, '0')),
         asset("Suwayomi-Server-v1.0.0-linux-x64.tar.gz", url(rel), "sha256:" + upper(rel.sha)),
         asset("second-linux-x64.tar.gz", host_->origin() + "/dl/none", "sha256:" + rel.sha)},
        {rel});
  setenv("VARNEL_FAKE_JAVA_DELAY_MS", "150", 1);
  setenv("VARNEL_FAKE_JAVA_ARGS", (dir_ / "argv.txt").c_str(), 1);
  auto r = run("suwayomi_install_and_start");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{\"installed\":true,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n");

  auto events = setup_events(r.err);
  ASSERT_GE(events.size(), 5u);
  const auto size = fs::file_size(rel.archive);
  EXPECT_EQ(events.front(), json::array({"download", 0, 0, "Finding latest Suwayomi…"}));
  // i walks the events phase by phase. Download progress must rise strictly, always give the
  // archive's size as total, and end exactly on it.
  std::size_t i = 1;
  std::uint64_t last = 0;
  for (; i < events.size() && events[i][0] == "download"; ++i) {
    EXPECT_EQ(events[i][2], size);
    EXPECT_EQ(events[i][3], "Downloading Suwayomi…");
    EXPECT_GT(events[i][1].get<std::uint64_t>(), last);
    last = events[i][1];
  }
  EXPECT_EQ(last, size);
  ASSERT_LT(i + 2, events.size());
  EXPECT_EQ(events[i++], json::array({"extract", 0, 0, "Extracting…"}));
  // One start event comes before the first check with count 0, then one per check counting from 0
  // again, so 0 appears twice. The loop stops before the last event, which is "done".
  EXPECT_EQ(events[i++], json::array({"start", 0, 45, "Starting Suwayomi…"}));
  for (std::uint64_t n = 0; i + 1 < events.size(); ++i, ++n)
    EXPECT_EQ(events[i], json::array({"start", n, 45, "Starting Suwayomi…"}));
  EXPECT_EQ(events.back(), json::array({"done", 1, 1, "Ready"}));
  EXPECT_EQ(host_->count("/dl/none"), 0u);

  const auto data = base() / "data";
  EXPECT_EQ(read_all(data / "webUI" / "index.html"), "<html>v1.0.0");
  EXPECT_FALSE(fs::exists(base() / "download.tar.gz"));
  // The expected command line is built from the files actually found, as their folder name depends
  // on the release.
  auto jar = find_file(base() / "server", kJarName);
  auto java = find_file(base() / "server", kJavaName);
  ASSERT_TRUE(jar && java);
  std::vector<std::string> argv;
  std::istringstream lines(read_all(dir_ / "argv.txt"));
  for (std::string line; std::getline(lines, line);) argv.push_back(line);
  const std::vector<std::string> want = {java->string(),
                                         "-Dsuwayomi.tachidesk.config.server.rootDir=" + data.string(),
                                         kBindArg,
                                         "-Dsuwayomi.tachidesk.config.server.webUIChannel=BUNDLED",
                                         "-Dsuwayomi.tachidesk.config.server.webUIUpdateCheckInterval=0",
                                         "-Dsuwayomi.tachidesk.config.server.kcefEnabled=false",
                                         "-Dsuwayomi.tachidesk.config.server.systemTrayEnabled=false",
                                         "-Dsuwayomi.tachidesk.config.server.initialOpenInBrowserEnabled=false",
                                         "-jar",
                                         jar->string()};
  EXPECT_EQ(argv, want);

  // Installed, answering: no events, nothing asked.
  host_->reset();
  r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.out, "{\"installed\":true,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n");
  EXPECT_TRUE(setup_events(r.err).empty());
  EXPECT_TRUE(host_->requests().empty());

  // Installed, stopped: only the start.
  EXPECT_EQ(run("suwayomi_managed_stop").out, "null\n");
  EXPECT_FALSE(about_ok());
  unsetenv("VARNEL_FAKE_JAVA_DELAY_MS");
  r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.out, "{\"installed\":true,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n");
  events = setup_events(r.err);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), json::array({"start", 0, 45, "Starting Suwayomi…"}));
  EXPECT_EQ(events.back(), json::array({"done", 1, 1, "Ready"}));
  EXPECT_TRUE(host_->requests().empty());
  EXPECT_EQ(run("suwayomi_managed_status").out,
            "{\"installed\":true,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n");
}

// Refusals: nothing is downloaded without a usable digest, a damaged
// download is deleted, and nothing is unpacked or started.
TEST_F(Managed, RefusesWhatCannotBeVerified) {
  Release rel = make_release(dir_, "v1.0.0");
  const std::string name = "Suwayomi-Server-v1.0.0-linux-x64.tar.gz";
  const std::string no_checksum = "The Suwayomi release has no checksum, so it wasn't installed.";
  const std::string no_build = "Could not find a Suwayomi build for this platform in the latest release.";
  // In order: an upper-case digest prefix, a digest of 63 digits, no digest, a build for another
  // platform, and an asset without a download address.
  const std::pair<std::vector<json>, std::string> cases[] = {
      {{asset(name, url(rel), "SHA256:" + rel.sha)}, no_checksum},
      {{asset(name, url(rel), "sha256:" + rel.sha.substr(1))}, no_checksum},
      {{asset(name, url(rel), nullptr)}, no_checksum},
      {{asset("Suwayomi-Server-v1.0.0-macOS-x64.tar.gz", url(rel), "sha256:" + rel.sha)}, no_build},
      {{{{"name", name}, {"digest", "sha256:" + rel.sha}}}, no_build},
  };
  for (const auto& [assets, message] : cases) {
    serve(assets, {rel});
    host_->reset();
    auto r = run("suwayomi_install_and_start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message + "\n");
    EXPECT_EQ(host_->count("/dl/" + rel.archive.filename().string()), 0u) << message;
    // Only the "Finding latest Suwayomi…" event was sent, so each refusal came before the download
    // phase.
    EXPECT_EQ(setup_events(r.err).size(), 1u);
  }

  // The digest is well formed but wrong, so the archive is fetched in full and fails only at the
  // comparison. The last argument omits Content-Length, in which case the events report a total of
  // 0.
  serve({asset(name, url(rel), "sha256:" + std::string(64, 'f'))}, {rel}, true);
  auto r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.out, "The Suwayomi download was damaged (checksum mismatch). Try again.\n");
  auto events = setup_events(r.err);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1][2], 0) << "no Content-Length: total 0";
  EXPECT_EQ(events.back()[0], "download");
  EXPECT_FALSE(fs::exists(base() / "download.tar.gz"));
  EXPECT_FALSE(fs::exists(base() / "server"));
  EXPECT_TRUE(running_from(dir_).empty());

  // A download that moves to plain http is not followed.
  serve({asset(name, host_->origin() + "/plain", "sha256:" + rel.sha)}, {rel}, false,
        {{"/plain", {{"redirect", "http://127.0.0.1:9/x"}}}});
  r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Only https addresses are allowed: ")) << r.out;
  EXPECT_FALSE(fs::exists(base() / "server"));

  // A feed on plain http is not asked: the real origin stays.
  setenv("VARNEL_SUWAYOMI_RELEASES", ("http://127.0.0.1:" + std::to_string(host_->port())).c_str(), 1);
  EXPECT_EQ(releases_origin(), "https://api.github.com");
}

// Releases that must never run: each is refused with its message before
// anything is written, nothing lands outside the data folder, nothing is
// started and the server stays not installed. The bad member comes after
// a good jar and java, so only a check before unpacking stops them.
TEST_F(Managed, RefusesReleasesThatLeaveTheirFolder) {
  // The smallest jar that holds a WebUI.zip, so the good members alone form a plausible release
  // and only the bad one can cause the refusal.
  const std::string jar = testing::zip_bytes({{"WebUI.zip", testing::zip_bytes({{"index.html", "x"}})}});
  const std::vector<testing::TarMember> good = {
      {.name = "S/", .type = '5', .mode = 0755},
      {.name = "S/bin/Suwayomi-Server.jar", .data = jar},
      {.name = "S/jre/bin/java", .data = read_all(FAKE_JAVA), .mode = 0755},
  };
  const std::string leaves = "The Suwayomi release has a file or link that leads outside its folder (";
  // Types '2', '3' and '6' are tar's symbolic link, character device and FIFO. S/big only declares
  // 4 GiB in its header and carries no data, so the 2 GiB limit has to be applied to declared
  // sizes. Mode 04755 has the setuid bit.
  const std::pair<testing::TarMember, std::string> cases[] = {
      {{.name = "S/lib", .type = '2', .link = "/"}, leaves + "S/lib), so it wasn't installed."},
      {{.name = "S/lib", .type = '2', .link = "../../../../../.."}, leaves + "S/lib), so it wasn't installed."},
      {{.name = "S/../../../../escaped", .data = "x"}, leaves + "S/../../../../escaped), so it wasn't installed."},
      {{.name = "/abs", .data = "x"}, leaves + "/abs), so it wasn't installed."},
      {{.name = "S/big", .declared = std::uint64_t(4) << 30},
       "The Suwayomi release unpacks to more than 2 GiB, so it wasn't installed."},
      {{.name = "S/null", .type = '3', .dev_major = 1, .dev_minor = 3},
       "The Suwayomi release has a device or pipe file (S/null), so it wasn't installed."},
      {{.name = "S/pipe", .type = '6'},
       "The Suwayomi release has a device or pipe file (S/pipe), so it wasn't installed."},
      {{.name = "S/jre/bin/su", .data = "x", .mode = 04755},
       "The Suwayomi release has a setuid or setgid file (S/jre/bin/su), so it wasn't installed."},
  };
  for (const auto& [bad, message] : cases) {
    auto members = good;
    // Appended last, so the jar and java have already been read by the time the bad member
    // appears.
    members.push_back(bad);
    Release rel{dir_ / "bad-linux-x64.tar.gz", ""};
    testing::write_tar_gz(rel.archive, members);
    // The digest matches the bad archive, so the checksum test passes and the refusal must come
    // from looking at the members.
    rel.sha = base::sha256_hex(read_all(rel.archive));
    serve({asset("bad-linux-x64.tar.gz", url(rel), "sha256:" + rel.sha)}, {rel});
    auto r = run("suwayomi_install_and_start");
    EXPECT_EQ(r.status, 1) << bad.name;
    EXPECT_EQ(r.out, message + "\n");
    // Neither the final folder, the staging folder nor the download may remain after a refusal.
    for (const char* left : {"server", "server.new", "download.tar.gz"})
      EXPECT_FALSE(fs::exists(base() / left)) << bad.name << ": " << left;
    EXPECT_FALSE(fs::exists(dir_ / "escaped"));
    EXPECT_TRUE(running_from(dir_).empty()) << bad.name;
    EXPECT_EQ(run("suwayomi_managed_status").out,
              "{\"installed\":false,\"running\":false,\"address\":\"127.0.0.1:4567\"}\n")
        << bad.name;
  }

  // A download past the size the release gives is stopped there.
  Release rel = make_release(dir_, "v1.0.0");
  json sized = asset("a-linux-x64.tar.gz", url(rel), "sha256:" + rel.sha);
  // One byte less than the real size. With no Content-Length sent either, the excess can only be
  // noticed by counting bytes as they arrive.
  sized["size"] = fs::file_size(rel.archive) - 1;
  serve({sized}, {rel}, true);
  auto r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.out, "The Suwayomi download is larger than the release says, so it wasn't installed.\n");
  EXPECT_FALSE(fs::exists(base() / "download.tar.gz"));
  EXPECT_FALSE(fs::exists(base() / "server"));
}

// GitHub's rate limit reads as such, with the time it lifts when given.
TEST_F(Managed, RateLimitedFeedSaysToTryLater) {
  const std::string lead =
      "GitHub is limiting requests from this network right now, so the Suwayomi release couldn't be read. ";
  // The reset header is in Unix seconds; 1767225600 is a multiple of 86400, so it falls on
  // midnight, "00:00 UTC". A retry-after of 90 seconds rounds up to 2 minutes. A 403 without rate
  // limit headers is read as a feed without a build.
  const std::pair<json, std::string> cases[] = {
      {{{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1767225600"}}}},
       lead + "Try again after 00:00 UTC."},
      {{{"status", 429}, {"headers", {{"retry-after", "90"}}}}, lead + "Try again in 2 min."},
      {{{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}}}}, lead + "Try again later."},
      {{{"status", 403}, {"body", "{}"}}, "Could not find a Suwayomi build for this platform in the latest release."},
  };
  for (const auto& [route, message] : cases) {
    host_->set_scenario({{"routes", {{kFeedPath, route}}}});
    auto r = run("suwayomi_install_and_start");
    EXPECT_EQ(r.out, message + "\n") << route.dump();
    // The update passes on the same reason with a prefix. Nothing is installed here, so the
    // message does not mention a restored version.
    EXPECT_EQ(run("suwayomi_update").out, "Update failed: " + message + "\n");
  }
}

// A stand-in that never answers: 46 start events, the timeout text, and it
// keeps running.
TEST_F(Managed, ServerThatNeverAnswers) {
  Release rel = make_release(dir_, "v1.0.0");
  serve({asset("a-linux-x64.tar.gz", url(rel), "sha256:" + rel.sha)}, {rel});
  setenv("VARNEL_FAKE_JAVA_MUTE", "1", 1);
  auto r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.out, "Suwayomi started but did not become ready in time. Try again from Settings.\n");
  std::vector<json> starts;
  for (const auto& e : setup_events(r.err))
    if (e[0] == "start") starts.push_back(e);
  // One event before the checks and one for each of the 45: entry 0 and entry 1 both count 0, and
  // entry 45 counts 44.
  ASSERT_EQ(starts.size(), 46u);
  EXPECT_EQ(starts[0], json::array({"start", 0, 45, "Starting Suwayomi…"}));
  for (std::size_t n = 0; n < 45; ++n) EXPECT_EQ(starts[n + 1][1], n);
  EXPECT_EQ(running_from(dir_).size(), 1u);
}

// A failed update puts the old release back and starts it; with nothing
// installed there is nothing to restore. A good one replaces it.
TEST_F(Managed, UpdatesAndRestores) {
  Release v1 = make_release(dir_, "v1.0.0"), v2 = make_release(dir_, "v2.0.0");
  const std::string name = "Suwayomi-Server-linux-x64.tar.gz";
  // Nothing is installed yet, so this update acts as a first install. The running v2.0.0 is then
  // newer than the feed's v1.2.0, and no update is offered.
  serve({asset(name, url(v2), "sha256:" + v2.sha)}, {v2});
  auto r = run("suwayomi_update");
  EXPECT_EQ(r.out, "{\"installed\":true,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n") << r.out;
  EXPECT_EQ(run("suwayomi_check_update").out, R"({"current":"v2.0.0","latest":"v1.2.0","update_available":false})"
                                              "\n");

  // The v1 archive is offered with v2's digest, so the download completes and then fails its
  // checksum while v2 is installed.
  serve({asset(name, url(v1), "sha256:" + v2.sha)}, {v1});
  r = run("suwayomi_update");
  EXPECT_EQ(r.out,
            "Update failed (The Suwayomi download was damaged (checksum mismatch). Try again.). Restored the previous "
            "version.\n");
  auto events = setup_events(r.err);
  ASSERT_FALSE(events.empty());
  // The last event is "done" although the update failed, because the restored server was started
  // again and became ready.
  EXPECT_EQ(events.back(), json::array({"done", 1, 1, "Ready"}));
  // The old release was kept as server.old during the update and moved back, so that no second
  // copy stays behind.
  EXPECT_FALSE(fs::exists(base() / "server.old"));
  EXPECT_EQ(run("suwayomi_check_update").out, R"({"current":"v2.0.0","latest":"v1.2.0","update_available":false})"
                                              "\n");
  EXPECT_EQ(running_from(dir_).size(), 1u);

  EXPECT_EQ(run("suwayomi_uninstall").out, "{\"installed\":false,\"running\":false,\"address\":\"127.0.0.1:4567\"}\n");
  EXPECT_FALSE(fs::exists(base()));
  EXPECT_TRUE(running_from(dir_).empty());
  // After the uninstall there is no earlier release, so the message is the plain refusal without
  // "Restored the previous version".
  serve({asset(name, url(v1), nullptr)}, {v1});
  EXPECT_EQ(run("suwayomi_update").out,
            "Update failed: The Suwayomi release has no checksum, so it wasn't installed.\n");
}

TEST_F(Managed, UpdateCheck) {
  Release v1 = make_release(dir_, "v1.0.0");
  // The asset moves to another https address, as release downloads do.
  serve({asset("x-linux-x64.tar.gz", host_->origin() + "/moved", "sha256:" + v1.sha)}, {v1}, false,
        {{"/moved", {{"redirect", url(v1)}}}});
  // With nothing running there is no current version, and no update is offered even though the
  // latest one is known.
  EXPECT_EQ(run("suwayomi_check_update").out, R"({"current":null,"latest":"v1.2.0","update_available":false})"
                                              "\n");
  ASSERT_EQ(run("suwayomi_install_and_start").status, 0);
  EXPECT_EQ(host_->count("/moved"), 1u);
  EXPECT_EQ(run("suwayomi_check_update").out, R"({"current":"v1.0.0","latest":"v1.2.0","update_available":true})"
                                              "\n");
  EXPECT_EQ(run("suwayomi_managed_stop").out, "null\n");
  // Stopping the server turns current back to null although the files are still installed: the
  // version is known only while the server runs.
  EXPECT_EQ(run("suwayomi_check_update").out, R"({"current":null,"latest":"v1.2.0","update_available":false})"
                                              "\n");
  // An empty scenario has no release feed, so the latest version becomes null too and the check
  // still reports instead of failing.
  host_->set_scenario(json::object());
  EXPECT_EQ(run("suwayomi_check_update").out, R"({"current":null,"latest":null,"update_available":false})"
                                              "\n");
}

// A server the user runs on the port: the idle stop leaves it, the status
// sees it, the install adopts nothing and says it runs, and the full
// stop's sweep names it and leaves it running (and a client connected to
// it, and the program). A server of this installation that this run
// neither started nor adopted is ended by the sweep.
TEST_F(Managed, SweepEndsOnlyTheManagedServer) {
  // Outside base(), so it is not part of the managed installation, but below dir_, so that
  // TearDown finds and ends it if the test stops early.
  fs::create_directories(dir_ / "foreign");
  fs::copy_file(FAKE_JAVA, dir_ / "foreign" / "java");
  pid_t foreign = spawn({(dir_ / "foreign" / "java").string(), kBindArg});
  ASSERT_TRUE(eventually([] { return about_ok(); }));
  // A client with an open connection to port 4567. A sweep that took every process with a socket
  // on that port would hit it as well as the listener.
  pid_t curl = spawn({"curl", "-s", "http://127.0.0.1:4567/hold"});
  ASSERT_TRUE(eventually([curl] {
    // Waits until the socket listing shows curl's own process id on the port, so the connection
    // exists before the sweep runs.
    auto ss = run_tool({"ss", "-tnp"}, true);
    return ss && ss->output.find("127.0.0.1:4567") != std::string::npos &&
           ss->output.find("pid=" + std::to_string(curl) + ",") != std::string::npos;
  })) << "curl never connected";

  EXPECT_EQ(run("suwayomi_idle_stop").out, "false\n");
  EXPECT_EQ(run("suwayomi_managed_status").out,
            "{\"installed\":false,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n");
  auto r = run("suwayomi_install_and_start");
  EXPECT_EQ(r.out, "{\"installed\":true,\"running\":true,\"address\":\"127.0.0.1:4567\"}\n");
  EXPECT_TRUE(setup_events(r.err).empty());
  EXPECT_TRUE(about_ok());

  r = run("suwayomi_managed_stop");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_NE(r.err.find("port 4567 is held by process " + std::to_string(foreign)), std::string::npos) << r.err;
  EXPECT_TRUE(about_ok()) << "the foreign server was ended";
  // With WNOHANG, 0 means the child has not ended; an ended child would return its process id.
  EXPECT_EQ(::waitpid(foreign, nullptr, WNOHANG), 0);
  ::kill(foreign, SIGKILL);
  int st = 0;
  ASSERT_EQ(::waitpid(foreign, &st, 0), foreign);
  ASSERT_EQ(::waitpid(curl, &st, 0), curl);
  // curl must end by itself once its server is gone. Death by a signal would mean that the sweep
  // had hit the client.
  EXPECT_TRUE(WIFEXITED(st)) << "curl was killed by signal " << WTERMSIG(st);
  ASSERT_TRUE(eventually([] { return !about_ok(); }));

  // The same executable and argument as the foreign server, now inside the managed server folder;
  // that location is what makes the sweep end it.
  const fs::path java = base() / "server" / "jre" / "bin" / "java";
  fs::create_directories(java.parent_path());
  fs::copy_file(FAKE_JAVA, java);
  pid_t managed = spawn({java.string(), kBindArg});
  ASSERT_TRUE(eventually([] { return about_ok(); }));
  EXPECT_EQ(run("suwayomi_managed_stop").out, "null\n");
  ASSERT_EQ(::waitpid(managed, &st, 0), managed);
  // The sweep ends a server it neither started nor adopted with SIGKILL; an adopted one gets
  // SIGTERM first, as AdoptsOnlyOrphansOfThisInstallation checks.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_FALSE(about_ok());
}

// Another user's listener survives the sweep, even one running the managed
// server's own executable.
TEST_F(Managed, SweepSparesAnotherUsersListener) {
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto probe = as_nobody;
  // Tries the change of user with a harmless command first. It needs root, so an ordinary run
  // skips the test, while CI fails so that a missing setup does not go unnoticed.
  probe.push_back("true");
  int st = 0;
  pid_t p = spawn(probe);
  if (::waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    const std::string why = "no second user here (setpriv --reuid=65534 was refused): needs root";
    if (testing::in_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const fs::path java = base() / "server" / "jre" / "bin" / "java";
  fs::create_directories(java.parent_path());
  fs::copy_file(FAKE_JAVA, java);
  // The other user must be able to enter every folder down to the executable. The loop climbs from
  // the java folder up to and including dir_ and leaves the system's temporary folder alone.
  for (fs::path d = java.parent_path(); d != dir_.parent_path(); d = d.parent_path())
    fs::permissions(d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  auto argv = as_nobody;
  argv.insert(argv.end(), {java.string(), kBindArg});
  pid_t other = spawn(argv);
  ASSERT_TRUE(eventually([] { return about_ok(); }));
  // Confirms that the user and the executable can both be read. The process then matches the
  // managed server in everything but its user, so the user is what makes the sweep spare it.
  ASSERT_TRUE(eventually([other] {
    auto info = process_info(other);
    return info && info->uid == 65534 && info->exe && info->exe->filename() == "java";
  }));
  auto r = run("suwayomi_managed_stop");
  EXPECT_EQ(r.out, "null\n");
  EXPECT_NE(r.err.find("port 4567 is held by process " + std::to_string(other)), std::string::npos) << r.err;
  EXPECT_TRUE(about_ok());
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "the other user's server was ended";
}

// A `varnel --serve` killed outright leaves its server behind; the next one
// adopts it, and its idle stop ends it.
TEST_F(Managed, NextStartAdoptsWhatAKilledRunLeft) {
  Release rel = make_release(dir_, "v1.0.0");
  serve({asset("x-linux-x64.tar.gz", url(rel), "sha256:" + rel.sha)}, {rel});
  {
    // The block ends before the next program starts, so the killed one is already gone when
    // adoption looks at the server's starter.
    testing::Served first(kExe, dir_ / "work");
    ASSERT_GT(first.port(), 0);
    EXPECT_EQ(first.call("suwayomi_install_and_start", json::object()).dump(),
              R"({"ok":{"installed":true,"running":true,"address":"127.0.0.1:4567"}})");
    ::kill(first.pid(), SIGKILL);
  }
  // SIGKILL gives the program no chance to stop its child, so exactly one server must still be
  // running.
  ASSERT_EQ(running_from(dir_).size(), 1u);
  EXPECT_TRUE(about_ok());
  testing::Served next(kExe, dir_ / "work");
  ASSERT_GT(next.port(), 0);
  // The launch's adoption runs beside the first calls.
  EXPECT_TRUE(eventually([&] { return next.call("suwayomi_idle_stop", json::object()).dump() == R"({"ok":true})"; }));
  EXPECT_TRUE(eventually([this] { return running_from(dir_).empty(); }, 1000ms));
  EXPECT_FALSE(about_ok());
  // The first successful stop let go of the server, so a second one finds nothing to stop.
  EXPECT_EQ(next.call("suwayomi_idle_stop", json::object()).dump(), R"({"ok":false})");
}

// A wake right after launch waits for the server the launch started
// instead of starting a second one.
TEST_F(Managed, WakeAtLaunchWaitsForTheStartedServer) {
  Release rel = make_release(dir_, "v1.0.0");
  serve({asset("x-linux-x64.tar.gz", url(rel), "sha256:" + rel.sha)}, {rel});
  // Leaves an installed but stopped server, which is the state in which launching the program
  // starts one on its own.
  ASSERT_EQ(run("suwayomi_install_and_start").status, 0);
  EXPECT_EQ(run("suwayomi_managed_stop").out, "null\n");
  // For 1.5 s the launched server exists but does not answer. The call below falls into that gap,
  // and 45 checks of 100 ms are enough to outlast it.
  setenv("VARNEL_FAKE_JAVA_DELAY_MS", "1500", 1);
  setenv("VARNEL_SUWAYOMI_CHECK_PAUSE_MS", "100", 1);
  testing::Served served(kExe, dir_ / "work");
  ASSERT_GT(served.port(), 0);
  ASSERT_TRUE(eventually([this] { return running_from(dir_).size() == 1; }));
  const pid_t launched = running_from(dir_)[0];
  EXPECT_EQ(served.call("suwayomi_install_and_start", json::object()).dump(),
            R"({"ok":{"installed":true,"running":true,"address":"127.0.0.1:4567"}})");
  // The same single process id as before the call shows that no second server was started and the
  // first was not replaced.
  EXPECT_EQ(running_from(dir_), std::vector<pid_t>{launched});
}

// The program's exit ends its child at once, or after about 3 s when the
// child ignores SIGTERM.
TEST_F(Managed, ExitStopsTheChild) {
  Release rel = make_release(dir_, "v1.0.0");
  serve({asset("x-linux-x64.tar.gz", url(rel), "sha256:" + rel.sha)}, {rel});
  for (bool ignores : {false, true}) {
    // Set before the program starts, because both the program and its server inherit the
    // environment at launch.
    if (ignores) setenv("VARNEL_FAKE_JAVA_TERM", "ignore", 1);
    auto served = std::make_unique<testing::Served>(kExe, dir_ / "work");
    ASSERT_GT(served->port(), 0);
    ASSERT_EQ(served->call("suwayomi_install_and_start", json::object()).dump(),
              R"({"ok":{"installed":true,"running":true,"address":"127.0.0.1:4567"}})");
    ASSERT_EQ(running_from(dir_).size(), 1u);
    auto t0 = std::chrono::steady_clock::now();
    served.reset();  // SIGTERM, then waits for the program to end
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(running_from(dir_).empty());
    if (ignores) {
      // The lower bound shows that the program really waited for SIGTERM to work before forcing
      // the end; the upper bound keeps an exit from hanging.
      EXPECT_GE(took, 2500ms);
      EXPECT_LT(took, 6000ms);
    } else {
      EXPECT_LT(took, 1500ms);
    }
  }
}

// One canned answer on 127.0.0.1:4567, after a delay, until destroyed.
class PortAnswer {
 public:
  PortAnswer(std::string status_line, std::chrono::milliseconds delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The cases bind the same port one after another. Without SO_REUSEADDR, closed connections
    // still in TIME_WAIT could make the next bind fail.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Done in the constructor and not in the thread, so a caller may connect as soon as ok() is
    // true: the kernel queues connections until accept.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this, status_line, delay] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Ends the thread when the destructor shuts the socket down, and at once if the bind
        // failed.
        if (c < 0) return;
        char buf[2048];
        (void)::read(c, buf, sizeof buf);
        std::this_thread::sleep_for(delay);
        const std::string res = "HTTP/1.1 " + status_line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)::write(c, res.data(), res.size());
        ::close(c);
      }
    });
  }
  // Closing alone would not wake a thread blocked in accept; shutdown does. The join comes last
  // because the thread uses fd_, and it may take as long as the delay if an answer is still
  // pending.
  ~PortAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

TEST_F(Managed, HealthCheckWantsA2xxWithinFourSeconds) {
  // Any 2xx status counts, including 204. The last case would answer with 200, but only after 4.5
  // s, so the check must give up by itself before that.
  const std::tuple<const char*, std::chrono::milliseconds, bool> cases[] = {
      {"200 OK", 0ms, true},         {"204 No Content", 0ms, true},
      {"404 Not Found", 0ms, false}, {"500 Internal Server Error", 0ms, false},
      {"200 OK", 4500ms, false},
  };
  for (const auto& [status, delay, want] : cases) {
    PortAnswer answer(status, delay);
    ASSERT_TRUE(answer.ok());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(about_ok(), want) << status << " after " << delay.count() << " ms";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4500ms);
  }
  EXPECT_FALSE(about_ok());
}

// Adoption's rule, in-process: a server of this installation whose
// starter is not a running Varnel is taken; a recorded process that is no
// longer that executable is left alone.
TEST_F(Managed, AdoptsOnlyOrphansOfThisInstallation) {
  const fs::path server = base() / "server";
  fs::create_directories(server / "jre" / "bin");
  fs::copy_file(FAKE_JAVA, server / "jre" / "bin" / "java");
  // The server is mute, so adoption has to recognize it by its process and not by an answer on the
  // port.
  setenv("VARNEL_FAKE_JAVA_MUTE", "1", 1);
  pid_t child = spawn({(server / "jre" / "bin" / "java").string(), kBindArg});
  ASSERT_TRUE(eventually([&] { return running_from(server).size() == 1; }));
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);

  adopt_under(server, self);  // its parent, this test, counts as a running Varnel here
  EXPECT_FALSE(holds_managed());
  adopt_under(server, "/usr/bin/varnel");  // a parent that is no Varnel
  adopt_under(server, "/usr/bin/varnel");  // listed once
  EXPECT_TRUE(holds_managed());
  auto t0 = std::chrono::steady_clock::now();
  kill_managed();
  // The ended child stays a zombie until the waitpid below. kill_managed has to count a zombie as
  // ended, or it would wait out its grace period.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_FALSE(holds_managed());
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  EXPECT_TRUE(idle_stop() == false);

  // Adopted, then the id runs another program: left alone.
  child = spawn({(server / "jre" / "bin" / "java").string(), kBindArg});
  ASSERT_TRUE(eventually([&] { return running_from(server).size() == 1; }));
  adopt_under(server, "/usr/bin/varnel");
  ::kill(child, SIGUSR1);
  ASSERT_TRUE(eventually([&] { return running_from(server).empty() && process_info(child); }));
  // Must compare the executable again before sending a signal, since the recorded id now belongs
  // to a different program.
  kill_managed();
  EXPECT_EQ(::waitpid(child, &st, WNOHANG), 0) << "the other program was stopped";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace varnel::suwayomi_manage

// Runs the tests inside a private network namespace with lo up, once;
// listing them runs nothing and needs none.
int main(int argc, char** argv) {
  bool listing = false;
  // Looks at the arguments itself, because InitGoogleTest has not parsed them yet at this point.
  for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
  // The variable marks the second pass: it is set before the re-execution, so the new process goes
  // straight to the tests instead of starting itself again.
  if (!listing && !std::getenv("VARNEL_MANAGED_NETNS")) {
    // An ordinary user needs a user namespace mapped to root to be allowed to create a network
    // namespace. Root does without, which keeps other user ids usable for the test that needs a
    // second user.
    const char* flags = ::geteuid() == 0 ? "-n" : "-rn";
    std::vector<const char*> probe = {"unshare", flags, "true", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int st = 0;
    // The probe runs `true` in such a namespace first. A successful execvp would replace this
    // process, so a refusal has to be found out beforehand to be reported by the tests.
    const bool can =
        posix_spawnp(&pid, "unshare", &fa, nullptr, const_cast<char* const*>(probe.data()), environ) == 0 &&
        ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (can) {
      setenv("VARNEL_MANAGED_NETNS", "1", 1);
      // A new network namespace starts with its loopback interface down. After "-c", sh takes the
      // next argument as $0 and the rest as $@, so this program is run again with its arguments
      // intact; the && keeps it from running without loopback.
      std::vector<const char*> args = {"unshare", flags, "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
      for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      execvp("unshare", const_cast<char* const*>(args.data()));
      // Reached only if execvp failed, as it does not return on success.
      std::perror("unshare");
      return 1;
    }
    // The tests still run. Those on the port fail in SetUp with this command in the message, while
    // the ones that only use files or rules can pass.
    setenv("VARNEL_MANAGED_NETNS", (std::string("missing unshare ") + flags).c_str(), 1);
  }
  varnel::log_set_quiet(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
