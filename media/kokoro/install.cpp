/*
 * Keeps the speech engine's folder: reports its state, fills it and deletes it. An install goes
 * through the package table, streams each archive to one file beside the target, compares its
 * digest and unpacks it into a staging folder, which replaces the target only once the model file
 * is there and the version stamp is written. Status is worked out from disk on each request, so no
 * installed flag can go stale; the one remembered fact is that espeak-ng once ran. Installing and
 * removing both call forget_engine before they touch the engine folder.
 */
#include "media/kokoro/install.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/read_file.h"
#include "base/test_switches.h"
#include "base/utf8.h"
#include "media/kokoro/child.h"
#include "media/kokoro/engine.h"
#include "media/kokoro/runtime.h"
#include "mt/files.h"
#include "mt/http.h"
#include "net/package.h"
#include "shell/dirs.h"

namespace varnel::kokoro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSite = "https://downloads.varnel.app/dl";
// Bytes between two download reports: 170068501 bytes in steps of more than 1048576 make at most
// 162 reports, however small the network reads are.
constexpr std::uint64_t kEventStep = 1 << 20;
const std::string kUnpackFailed = "The package couldn't be unpacked.";
// What the packages may unpack to, together.
constexpr net::UnpackLimits kUnpackLimits{.max_bytes = std::uint64_t(2) << 30, .max_members = 10000};

// The model package. This build carries no digest for it, so an install
// refuses it for want of a checksum and `kokoro_status` says so.
const Package kModel{.name = "kokoro-model-1.0.tar.gz", .size = 170068501, .sha256 = ""};

// The loopback base from VARNEL_KOKORO_BASE without trailing "/", or empty.
std::string test_base() {
  const char* v = base::test_switch(base::TestSwitch::KokoroBase);
  if (!v) return {};
  std::string s(v);
  while (!s.empty() && s.back() == '/') s.pop_back();
  // The prefix ends with the colon, so a longer host name that starts with the same digits doesn't
  // match, and a port has to follow.
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!s.starts_with(prefix)) return {};
  std::string_view rest = std::string_view(s).substr(prefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // One to five digits, then the end or a path: "8080" and "8080/x" pass, "123456" and "80a"
  // don't.
  if (digits == 0 || digits > 5 || (digits < rest.size() && rest[digits] != '/')) return {};
  return s;
}

// The test table, when the loopback base is obeyed and the file reads.
std::optional<std::vector<Package>> test_packages() {
  const char* v = base::test_switch(base::TestSwitch::KokoroTestPackages);
  if (!v || test_base().empty()) return std::nullopt;
  auto text = base::read_file(v);
  if (!text) return std::nullopt;
  // With exceptions off, malformed text parses to a discarded value, which isn't an array and so
  // ends at the next check. Each nullopt here sends packages() back to the built-in table.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::vector<Package> out;
  for (const auto& p : j) {
    if (!p.is_object()) return std::nullopt;
    out.push_back(
        {.name = p.value("name", ""), .size = p.value("size", std::uint64_t(0)), .sha256 = p.value("sha256", "")});
  }
  return out;
}

// The error_code overload turns a missing or unreachable path into false instead of an exception.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Lets a VERSION file that ends in a newline, "1.0\n", still equal kVersion.
std::string trimmed(std::string s) {
  auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Voices are listed only for an installed engine, while bytes is the full download size whether or
// not anything is installed.
Status status_at(const fs::path& dir) {
  Status s;
  s.installed = installed_at(dir);
  if (s.installed) s.voices = voice_names(dir / "voices");
  s.bytes = download_size();
  s.supported = runtime_present();
  return s;
}

}  // namespace

// ordered_json keeps insertion order, so the keys come out as assigned here.
void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = nlohmann::ordered_json::object();
  j["installed"] = s.installed;
  j["voices"] = s.voices;
  j["bytes"] = s.bytes;
  j["supported"] = s.supported;
}

void to_json(nlohmann::ordered_json& j, const Progress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["done"] = p.done;
  j["total"] = p.total;
}

std::vector<Package> packages() {
  if (auto t = test_packages()) return *t;
  return {kModel};
}

std::string location(const Package& p) {
  auto base = test_base();
  return (base.empty() ? std::string(kSite) : base) + "/" + p.name;
}

// Asks packages() afresh, so a test table is read from its file again on each call.
std::uint64_t download_size() {
  std::uint64_t total = 0;
  for (const auto& p : packages()) total += p.size;
  return total;
}

Result<fs::path> base_dir() {
  auto d = dirs::local_data_dir();
  if (!d) return fail("The local data folder could not be found (HOME is not set).");
  return *d / "kokoro";
}

// Only success is remembered. After a failure the next call tries again, so an espeak-ng installed
// meanwhile is noticed without a restart.
bool espeak_runs() {
  static std::atomic<bool> runs{false};
  if (runs) return true;
  auto c = Child::start({"espeak-ng", "--version"}, {.pipe_out = true});
  if (!c) return false;
  auto out = c->read_all();
  // wait() stands first so that a failed read can't short-circuit past it and leave the child
  // unwaited.
  bool ok = c->wait() && out && !out->empty();
  if (ok) runs = true;
  return ok;
}

bool runtime_present() { return runtime::present(); }

// The two file checks come before espeak_runs because that one may start a process. A folder
// stamped with another version counts as not installed.
bool installed_at(const fs::path& dir) {
  auto version = base::read_file(dir / "VERSION");
  if (!version || trimmed(*version) != kVersion) return false;
  if (!regular(dir / "model.onnx")) return false;
  return espeak_runs();
}

std::vector<std::string> voice_names(const fs::path& voices) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(voices, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The names end up in JSON, whose serializer throws on invalid UTF-8 by default, so such file
    // names are left out.
    if (!name.ends_with(".bin") || !base::is_valid_utf8(name)) continue;
    out.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<Status> status() {
  auto dir = base_dir();
  if (!dir) return fail(dir.error());
  return status_at(*dir);
}

Result<Status> install(const Report& report) {
  auto dir = base_dir();
  if (!dir) return fail(dir.error());
  return install_into(*dir, report);
}

Result<Status> install_into(const fs::path& dir, const Report& report) {
  const auto pkgs = packages();
  const std::uint64_t total = download_size();
  // Staging and download live beside the folder, so it needs a real parent: a bare relative name
  // has none, and the root is its own parent.
  if (!dir.has_parent_path() || dir.parent_path() == dir) return fail("no app data folder");
  const fs::path parent = dir.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  // The staging folder goes whenever the install fails; the download too.
  auto stage = net::Staging::make(parent / "kokoro-new");
  if (!stage) return fail(stage.error());
  const fs::path staging = stage->path();
  const fs::path file = parent / "kokoro-download.tar.gz";
  report({"download", 0, total});
  auto client = offline_mt::http();
  if (!client) return fail(client.error());
  // Deletes the partial archive and ignores any error in doing so, so the caller sees the first
  // failure.
  auto failed = [&](std::string why) -> Result<Status> {
    std::error_code ignored;
    fs::remove(file, ignored);
    return fail(std::move(why));
  };
  std::uint64_t finished = 0;
  for (const auto& p : pkgs) {
    // Checked before the request, so a package without a full-length digest is never fetched.
    if (p.sha256.size() != 64) return failed("No checksum for the Kokoro package.");
    std::uint64_t reported = 0;
    net::Download d;
    d.url = location(p);
    d.file = file;
    d.max_bytes = net::download_allowance(p.size);
    d.too_large = "The download is much larger than the package should be. Try again later.";
    d.success_only = true;
    d.progress = [&](std::uint64_t count, std::uint64_t) {
      if (count - reported > kEventStep) {
        reported = count;
        // Progress runs across packages: after one of 100 MB, 5 MB of the next is reported as 105
        // MB.
        report({"download", finished + count, total});
      }
    };
    auto got = net::download(client->client(), d);
    if (!got) return failed(got.error());
    if (got->status < 200 || got->status > 299)
      return failed("The download failed (" + offline_mt::status_text(got->status) + ").");
    report({"verify", 0, 0});
    // The digest has to match before unpack_tar reads the archive.
    if (got->sha256 != p.sha256) return failed("The download was damaged (checksum mismatch). Try again.");
    report({"extract", 0, 0});
    auto refused = net::unpack_tar(file, staging, kUnpackLimits);
    std::error_code ignored;
    // Removed whether or not unpacking worked, since the next package uses the same path.
    fs::remove(file, ignored);
    if (refused)
      return failed(refused->kind == net::Refused::Unreadable
                        ? kUnpackFailed
                        : net::refusal_text(*refused, "The Kokoro package", kUnpackLimits));
    // Adds the table's size, not the received count, so the sum agrees with total.
    finished += p.size;
  }
  if (!regular(staging / "model.onnx")) return failed(kUnpackFailed);
  // Stamped after the model check, so a staging folder without a model never gets a version from
  // here. The archive is already gone, which is why plain fail is enough from this point on.
  if (auto v = offline_mt::write_file(staging / "VERSION", kVersion); !v) return fail(v.error());
  forget_engine();
  if (auto placed = stage->commit(dir); !placed) return fail(placed.error());
  report({"done", total, total});
  return status_at(dir);
}

Result<Status> remove() {
  forget_engine();
  auto dir = base_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link still counts as present and is
  // removed; remove_all deletes a link, not its target. With nothing there, removal succeeds and
  // returns the status.
  if (!fs::exists(fs::symlink_status(*dir, ec))) return status_at(*dir);
  fs::remove_all(*dir, ec);
  if (ec) return fail(ec.message());
  return status_at(*dir);
}

}  // namespace varnel::kokoro
