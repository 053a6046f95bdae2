/*
 * Installs the managed Suwayomi server from its latest release, starts it and replaces it on
 * update. install_and_start returns at once if a server already answers; otherwise it downloads
 * when no jar is present, checks the digest, unpacks into a staging folder, commits that as
 * "server", spawns the process and polls until it answers. update stops the server, sets the old
 * folder aside, runs the same path and puts the old folder back on failure. The base folder and
 * the held child process are the state these steps share, so stopping must come before any move of
 * files.
 */
#include "sources/managed/install.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "base/errno_text.h"
#include "base/test_switches.h"
#include "net/package.h"
#include "sources/managed/process.h"
#include "sources/managed/server.h"

namespace varnel::suwayomi_manage {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNoBuild = "Could not find a Suwayomi build for this platform in the latest release.";
constexpr const char* kNoChecksum = "The Suwayomi release has no checksum, so it wasn't installed.";
constexpr const char* kMismatch = "The Suwayomi download was damaged (checksum mismatch). Try again.";
constexpr const char* kNoJar = "Suwayomi files missing after extract.";
constexpr const char* kNoJava = "Bundled Java runtime missing after extract.";
constexpr const char* kNotReady = "Suwayomi started but did not become ready in time. Try again from Settings.";
constexpr const char* kStillRunning = "Couldn't stop the running Suwayomi to update it. Stop it and try again.";
constexpr const char* kStarting = "Starting Suwayomi…";

void send(App& app, const SetupProgress& p) { app.emit("suwayomi:setup", to_json(p)); }

// The switch counts only when the whole text is a number from 0 to 60000; "50" gives 50 ms, while
// "50ms" or "-1" falls back to 2 s.
std::chrono::milliseconds check_pause() {
  if (const char* v = base::test_switch(base::TestSwitch::SuwayomiCheckPause)) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0 && ms <= 60000) return std::chrono::milliseconds(ms);
  }
  return 2000ms;
}

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// What a release may unpack to, and the cap on a download whose asset
// gives no size.
constexpr net::UnpackLimits kUnpackLimits{.max_bytes = std::uint64_t(2) << 30, .max_members = 50000};
constexpr std::uint64_t kUnsizedDownload = std::uint64_t(1) << 30;
constexpr const char* kTooLarge = "The Suwayomi download is larger than the release says, so it wasn't installed.";

// GitHub's answer when it stops serving this address for a while: 403 or
// 429 with its rate-limit headers. The message, or none.
std::optional<std::string> rate_limited(const net::Reply& reply) {
  // Status 403 also stands for ordinary refusals, so it counts as rate limiting only with no
  // requests remaining or a retry-after header. Other replies return none and are read as usual.
  if (reply.status != 403 && reply.status != 429) return std::nullopt;
  const std::string remaining = reply.header("x-ratelimit-remaining"), reset = reply.header("x-ratelimit-reset"),
                    retry = reply.header("retry-after");
  if (remaining != "0" && retry.empty()) return std::nullopt;
  std::string text =
      "GitHub is limiting requests from this network right now, so the Suwayomi release couldn't be read.";
  char* end = nullptr;
  const long long at = std::strtoll(reset.c_str(), &end, 10);
  // The reset header is in Unix seconds and is preferred over retry-after, as it gives a clock
  // time: 3600 reads "01:00 UTC". Text that is not wholly a positive number is passed over.
  if (!reset.empty() && *end == '\0' && at > 0) {
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    char when[32];
    if (::gmtime_r(&t, &tm) && std::strftime(when, sizeof when, "%H:%M UTC", &tm))
      return text + " Try again after " + when + ".";
  }
  const long long seconds = std::strtoll(retry.c_str(), &end, 10);
  // Rounds up to whole minutes so the user is not sent back too early: 60 s gives 1 min, 61 s
  // gives 2. A retry-after in date form fails the number test and gets the general text.
  if (!retry.empty() && *end == '\0' && seconds > 0)
    return text + " Try again in " + std::to_string((seconds + 59) / 60) + " min.";
  return text + " Try again later.";
}

void remove_all_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

nlohmann::ordered_json to_json(const ManagedStatus& s) {
  nlohmann::ordered_json j;
  j["installed"] = s.installed;
  j["running"] = s.running;
  // Where the managed server listens: it is started bound to loopback only.
  j["address"] = std::string(kBindAddress) + ":" + std::to_string(kPort);
  return j;
}

nlohmann::ordered_json to_json(const SetupProgress& p) {
  nlohmann::ordered_json j;
  j["phase"] = p.phase;
  j["done"] = p.done;
  j["total"] = p.total;
  j["label"] = p.label;
  return j;
}

std::string releases_origin() {
  constexpr std::string_view scheme = "https://";
  if (const char* v = std::getenv("VARNEL_SUWAYOMI_RELEASES")) {
    std::string_view s(v);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    // The override must be https with a host after it. Trailing slashes are already gone, since
    // the path appended later starts with one; a bare scheme loses its slashes that way and fails
    // the prefix test, so the default applies.
    if (s.starts_with(scheme) && s.size() > scheme.size() && s[scheme.size()] != '/') return std::string(s);
  }
  return "https://api.github.com";
}

std::string releases_ca_file() {
  const char* v = std::getenv("VARNEL_SUWAYOMI_CA_FILE");
  return v ? std::string(v) : std::string();
}

std::string latest_release_url() { return releases_origin() + "/repos/Suwayomi/Suwayomi-Server/releases/latest"; }

// One client serves both the feed and the archive download, so the https rule, also for redirects,
// and the CA file setting hold for both.
Result<net::HttpClient> release_client() {
  net::ClientOptions o;
  o.user_agent = "Varnel-Desktop";
  o.redirects = net::Redirects::HttpsOnly;
  o.https_only = true;
  o.ca_file = releases_ca_file();
  return net::http_client(o);
}

Result<json> latest_release(net::HttpClient& client) {
  auto reply = client.get(latest_release_url());
  if (!reply) return fail(reply.error());
  // Checked before parsing, because a rate-limit reply may itself be valid JSON and would then
  // look like a release without assets.
  if (auto limited = rate_limited(*reply)) return fail(*limited);
  json doc = json::parse(reply->body, nullptr, false);
  if (doc.is_discarded()) return fail("The release feed did not answer JSON.");
  return doc;
}

// Accepts only "sha256:" followed by exactly 64 hex digits. The result is put in lower case
// because install_and_start compares it with the computed hash as plain text. Anything else gives
// none, which stops the installation.
std::optional<std::string> expected_digest(const json& asset) {
  auto it = asset.find("digest");
  if (it == asset.end() || !it->is_string()) return std::nullopt;
  std::string_view d = it->get_ref<const std::string&>();
  constexpr std::string_view prefix = "sha256:";
  if (!d.starts_with(prefix)) return std::nullopt;
  d.remove_prefix(prefix.size());
  if (d.size() != 64) return std::nullopt;
  std::string out;
  for (char ch : d) {
    if (!is_hex(ch)) return std::nullopt;
    out.push_back(ch >= 'A' && ch <= 'F' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return out;
}

// The file name alone decides the format, so install_and_start must name its download to match the
// asset. Whatever is not a gzipped tar is treated as a ZIP.
Result<void> extract_download(const fs::path& archive, const fs::path& dest) {
  const std::string name = archive.filename().string();
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return fail(ec.message());
    auto refused = net::unpack_tar(archive, dest, kUnpackLimits);
    // unpack_tar returns a refusal, so an empty result is the success case.
    if (!refused) return {};
    if (refused->kind == net::Refused::Unreadable) return fail("Extraction failed (tar returned an error).");
    return fail(net::refusal_text(*refused, "The Suwayomi release", kUnpackLimits));
  }
  return extract_zip(archive, dest);
}

// The two facts are independent: a jar may be present with nothing running, and a server may
// answer with no jar installed.
ManagedStatus managed_status(App& app) { return {server_jar(app).has_value(), about_ok()}; }

Result<ManagedStatus> install_and_start(App& app) {
  if (about_ok()) {
    // An adopted server counts as held, so a later stop can end it just like one spawned in this
    // run.
    adopt_orphans(app);
    return ManagedStatus{true, true};
  }
  auto base = base_dir(app);
  if (!base) return fail(base.error());
  std::error_code ec;
  fs::create_directories(*base, ec);
  if (ec) return fail(ec.message());
  // "data" lies beside "server" and not inside it, so an update can swap the program folder
  // without touching the server's data.
  const fs::path server = *base / "server", data = *base / "data";
  fs::create_directories(data, ec);
  if (ec) return fail(ec.message());

  if (!server_jar(app)) {
    send(app, {"download", 0, 0, "Finding latest Suwayomi…"});
    auto client = release_client();
    if (!client) return fail(client.error());
    auto feed = latest_release(*client);
    if (!feed) return fail(feed.error());
    // Points into the parsed feed, which must stay alive and unchanged until the download is set
    // up. The first asset with the platform's suffix wins.
    const json* chosen = nullptr;
    if (auto assets = feed->find("assets"); assets != feed->end() && assets->is_array())
      for (const auto& a : *assets)
        if (a.is_object() && a.contains("name") && a["name"].is_string() &&
            a["name"].get_ref<const std::string&>().ends_with(kAssetSuffix)) {
          chosen = &a;
          break;
        }
    if (!chosen || !chosen->contains("browser_download_url") || !(*chosen)["browser_download_url"].is_string())
      return fail(kNoBuild);
    auto digest = expected_digest(*chosen);
    // Refused before any download starts: without a published digest there is nothing to check the
    // archive against.
    if (!digest) return fail(kNoChecksum);
    const fs::path file =
        *base / (std::string_view(kAssetSuffix).ends_with(".zip") ? "download.zip" : "download.tar.gz");
    // The download and the staging folder lie beside "server"; neither
    // outlives a failure, and "server" appears only whole.
    struct Drop {
      // Its destructor removes the archive on every way out of this block, success included. It is
      // declared before the staging folder and so runs after that one's destructor.
      fs::path file;
      ~Drop() {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    } drop{file};
    net::Download d;
    d.url = (*chosen)["browser_download_url"].get<std::string>();
    d.file = file;
    const auto size = chosen->find("size");
    // The size the release states becomes the download limit. A missing, zero or non-integer size
    // falls back to kUnsizedDownload, 1 GiB.
    d.max_bytes = size != chosen->end() && size->is_number_unsigned() && size->get<std::uint64_t>() > 0
                      ? size->get<std::uint64_t>()
                      : kUnsizedDownload;
    d.too_large = kTooLarge;
    d.progress = [&app](std::uint64_t done, std::uint64_t total) {
      send(app, {"download", done, total, "Downloading Suwayomi…"});
    };
    auto got = net::download(*client, d);
    if (!got) return fail(got.error());
    // Must come before unpacking, so that a damaged archive is never opened.
    if (got->sha256 != *digest) return fail(kMismatch);
    send(app, {"extract", 0, 0, "Extracting…"});
    auto staging = net::Staging::make(*base / "server.new");
    if (!staging) return fail(staging.error());
    if (auto unpacked = extract_download(file, staging->path()); !unpacked) return fail(unpacked.error());
    // Both files are looked for in staging, before the commit. An incomplete archive therefore
    // never becomes "server", where its jar would make the next call skip the download.
    if (!find_file(staging->path(), kJarName)) return fail(kNoJar);
    if (!find_file(staging->path(), kJavaName)) return fail(kNoJava);
    if (auto placed = staging->commit(server); !placed) return fail(placed.error());
  }

  // Looked up again because a fresh install has only now put the files in place; the paths found
  // in staging are no longer valid.
  auto jar = server_jar(app);
  if (!jar) return fail(kNoJar);
  auto java = java_bin(app);
  if (!java) return fail(kNoJava);
  // Seeding is optional: a failure is logged and the server is started all the same.
  if (auto seeded = seed_webui(app); !seeded)
    std::fprintf(stderr, "suwayomi: webUI pre-seed skipped (%s)\n", seeded.error().c_str());

  send(app, {"start", 0, kReadyChecks, kStarting});
  // A server this run started (at launch) and that is still coming up is
  // waited for, not replaced: a second one could not take the port.
  if (!child_running()) {
    auto pid = spawn_server(*java, *jar, data);
    if (!pid) return fail(pid.error());
    // Recorded so that child_running and kill_managed know of this process in later calls.
    store_child(*pid);
  }
  const auto pause = check_pause();
  // The first probe comes without a wait, then one pause follows each failed probe. Running out of
  // checks leaves the child alive, so a later call finds it through child_running and waits for it
  // again.
  for (std::uint64_t n = 0; n < kReadyChecks; ++n) {
    if (about_ok()) {
      send(app, {"done", 1, 1, "Ready"});
      return ManagedStatus{true, true};
    }
    send(app, {"start", n, kReadyChecks, kStarting});
    std::this_thread::sleep_for(pause);
  }
  return fail(kNotReady);
}

Result<ManagedStatus> update(App& app) {
  kill_managed();
  // Up to 15 rounds of 400 ms, 6 s of sleep in all, sweeping the port while something still
  // answers.
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(400ms);
    if (!about_ok()) break;
    kill_on_managed_port();
  }
  // install_and_start treats an answering server as finished work, so going on here would report
  // the old version as a successful update. Nothing on disk has been touched yet.
  if (about_ok()) return fail(kStillRunning);
  auto base = base_dir(app);
  if (!base) return fail(base.error());
  const fs::path server = *base / "server", old = *base / "server.old";
  std::error_code ec;
  // A "server.old" left by an earlier run would block the rename below, since a folder cannot be
  // renamed onto one that is not empty.
  if (fs::exists(old, ec)) remove_all_quietly(old);
  if (fs::exists(server, ec)) {
    // With the old folder out of the way, install_and_start finds no installed jar and fetches the
    // latest release. The old copy is kept until that has succeeded.
    fs::rename(server, old, ec);
    if (ec) return fail(ec.message());
  }
  auto r = install_and_start(app);
  if (r) {
    remove_all_quietly(old);
    return r;
  }
  // The new server may have been started and simply not become ready in time. It is ended before
  // its folder is deleted and the old one moved back.
  kill_managed();
  remove_all_quietly(server);
  if (fs::exists(old, ec)) {
    fs::rename(old, server, ec);
    if (!ec) {
      (void)install_and_start(app);
      // Restoring still counts as a failed update, so the caller sees the first error even when
      // the old server is running again.
      return fail("Update failed (" + r.error() + "). Restored the previous version.");
    }
  }
  // Reached when there was no earlier folder to bring back, or when moving it back failed.
  return fail("Update failed: " + r.error());
}

}  // namespace varnel::suwayomi_manage
