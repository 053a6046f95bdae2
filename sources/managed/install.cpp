#include "sources/managed/install.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/errno_text.h"
#include "base/sha256.h"
#include "base/test_switches.h"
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

std::chrono::milliseconds check_pause() {
  if (const char* v = base::test_switch(base::TestSwitch::SuwayomiCheckPause)) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0 && ms <= 60000) return std::chrono::milliseconds(ms);
  }
  return 2000ms;
}

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

struct FileClose {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Streams `url` into `file`, hashing as it goes; the SHA-256 hex.
Result<std::string> download_hashed(App& app, net::HttpClient& client, const std::string& url, const fs::path& file) {
  base::Sha256 md;
  std::unique_ptr<std::FILE, FileClose> out;
  std::optional<std::string> write_error;
  std::uint64_t total = 0, count = 0;
  net::ClientRequest req;
  req.url = url;
  req.on_head = [&](const net::Reply& head) {
    total = std::strtoull(head.header("content-length").c_str(), nullptr, 10);
    out.reset(std::fopen(file.c_str(), "wb"));
    if (!out) {
      write_error = base::errno_text(errno);
      return false;
    }
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      write_error = base::errno_text(errno);
      return false;
    }
    md.update(chunk);
    count += chunk.size();
    send(app, {"download", count, total, "Downloading Suwayomi…"});
    return true;
  };
  auto r = client.send(req);
  if (write_error) return fail(*write_error);
  if (auto* e = std::get_if<net::Error>(&r)) return fail(e->message);
  if (!out) {
    // An answer without a body: an empty file.
    out.reset(std::fopen(file.c_str(), "wb"));
    if (!out) return fail(base::errno_text(errno));
  }
  if (std::fclose(out.release()) != 0) return fail(base::errno_text(errno));
  return md.hex();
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
    if (s.starts_with(scheme) && s.size() > scheme.size() && s[scheme.size()] != '/') return std::string(s);
  }
  return "https://api.github.com";
}

std::string releases_ca_file() {
  const char* v = std::getenv("VARNEL_SUWAYOMI_CA_FILE");
  return v ? std::string(v) : std::string();
}

std::string latest_release_url() { return releases_origin() + "/repos/Suwayomi/Suwayomi-Server/releases/latest"; }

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
  json doc = json::parse(reply->body, nullptr, false);
  if (doc.is_discarded()) return fail("The release feed did not answer JSON.");
  return doc;
}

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

Result<void> extract_download(const fs::path& archive, const fs::path& dest) {
  const std::string name = archive.filename().string();
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return fail(ec.message());
    auto run = run_tool({"tar", "-xzf", archive.string(), "-C", dest.string()}, false);
    if (!run) return fail("tar failed to launch: " + run.error());
    if (run->status != 0) return fail("Extraction failed (tar returned an error).");
    return {};
  }
  return extract_zip(archive, dest);
}

ManagedStatus managed_status(App& app) { return {server_jar(app).has_value(), about_ok()}; }

Result<ManagedStatus> install_and_start(App& app) {
  if (about_ok()) {
    adopt_orphans(app);
    return ManagedStatus{true, true};
  }
  auto base = base_dir(app);
  if (!base) return fail(base.error());
  std::error_code ec;
  fs::create_directories(*base, ec);
  if (ec) return fail(ec.message());
  const fs::path server = *base / "server", data = *base / "data";
  fs::create_directories(data, ec);
  if (ec) return fail(ec.message());

  if (!server_jar(app)) {
    send(app, {"download", 0, 0, "Finding latest Suwayomi…"});
    auto client = release_client();
    if (!client) return fail(client.error());
    auto feed = latest_release(*client);
    if (!feed) return fail(feed.error());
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
    if (!digest) return fail(kNoChecksum);
    const fs::path file =
        *base / (std::string_view(kAssetSuffix).ends_with(".zip") ? "download.zip" : "download.tar.gz");
    auto got = download_hashed(app, *client, (*chosen)["browser_download_url"].get<std::string>(), file);
    if (!got) return fail(got.error());
    if (*got != *digest) {
      fs::remove(file, ec);
      return fail(kMismatch);
    }
    send(app, {"extract", 0, 0, "Extracting…"});
    auto unpacked = extract_download(file, server);
    if (!unpacked) return fail(unpacked.error());
    fs::remove(file, ec);
  }

  auto jar = server_jar(app);
  if (!jar) return fail(kNoJar);
  auto java = java_bin(app);
  if (!java) return fail(kNoJava);
  if (auto seeded = seed_webui(app); !seeded)
    std::fprintf(stderr, "suwayomi: webUI pre-seed skipped (%s)\n", seeded.error().c_str());

  send(app, {"start", 0, kReadyChecks, kStarting});
  // A server this run started (at launch) and that is still coming up is
  // waited for, not replaced: a second one could not take the port.
  if (!child_running()) {
    auto pid = spawn_server(*java, *jar, data);
    if (!pid) return fail(pid.error());
    store_child(*pid);
  }
  const auto pause = check_pause();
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
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(400ms);
    if (!about_ok()) break;
    kill_on_managed_port();
  }
  if (about_ok()) return fail(kStillRunning);
  auto base = base_dir(app);
  if (!base) return fail(base.error());
  const fs::path server = *base / "server", old = *base / "server.old";
  std::error_code ec;
  if (fs::exists(old, ec)) remove_all_quietly(old);
  if (fs::exists(server, ec)) {
    fs::rename(server, old, ec);
    if (ec) return fail(ec.message());
  }
  auto r = install_and_start(app);
  if (r) {
    remove_all_quietly(old);
    return r;
  }
  kill_managed();
  remove_all_quietly(server);
  if (fs::exists(old, ec)) {
    fs::rename(old, server, ec);
    if (!ec) {
      (void)install_and_start(app);
      return fail("Update failed (" + r.error() + "). Restored the previous version.");
    }
  }
  return fail("Update failed: " + r.error());
}

}  // namespace varnel::suwayomi_manage
