/*
 * Finds a newer release in a JSON manifest, downloads its package and gives out the file only once
 * its signature verifies. Requests enter through call_updater: "check" stores the update it found,
 * "download" works from that stored update, and "install" answers with the path the last
 * successful download stored, so they must come in that order. These two results are guarded
 * statics shared by all callers. The manifest and the package are fetched by separate clients, the
 * manifest's being the one tied to the feed list.
 */
#include "config/updater.h"

#include <boost/url.hpp>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/mutex.h"
#include "config/minisign.h"
#include "config/origins.h"
#include "config/permissions.h"
#include "net/http_client.h"
#include "shell/config.h"
#include "shell/dirs.h"
#include "shell/events.h"

namespace varnel::app_config {
namespace {

using ojson = nlohmann::ordered_json;

// A missing key and a value that isn't text both read as empty, so callers need to test for
// emptiness only.
std::string text_of(const ojson& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// https anywhere; http only to the loopback address.
bool reachable(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return false;
  if (u->scheme() == "https") return true;
  // The host is compared as text, so http to "localhost" or "[::1]" is refused.
  return u->scheme() == "http" && u->encoded_host() == "127.0.0.1";
}

// The package's client: https anywhere (the signature vouches for it).
Result<net::HttpClient> client() {
  net::ClientOptions o;
  o.redirects = net::Redirects::Any;
  o.allow = reachable;
  return net::http_client(std::move(o));
}

// The manifest's client: only the feed addresses, every hop, and at most
// a JSON answer's cap.
Result<net::HttpClient> manifest_client(const std::vector<std::string>& feeds) {
  net::ClientOptions o;
  o.redirects = net::Redirects::Any;
  o.cap = net::kJsonCap;
  // The list is captured by copy because the returned client outlives this call's reference.
  o.allow = [feeds](const std::string& url) { return reachable(url) && allowed(url, feeds); };
  return net::http_client(std::move(o));
}

// A version split for comparison: "v1.2.3-beta.1+7" becomes parts {1, 2, 3} and pre "beta.1".
// Build metadata after "+" is dropped and plays no part in the order.
struct Version {
  std::vector<long> parts;
  std::string pre;
};

Version parse_version(std::string_view v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  Version out;
  // The first of the two signs decides: in "1.2+7-x" the "+" comes first, so the later "-" starts
  // no pre-release and `pre` stays empty.
  auto dash = v.find_first_of("-+");
  std::string_view core = v.substr(0, dash);
  if (dash != std::string_view::npos && v[dash] == '-') {
    auto plus = v.find('+', dash);
    out.pre =
        std::string(v.substr(dash + 1, plus == std::string_view::npos ? std::string_view::npos : plus - dash - 1));
  }
  while (!core.empty()) {
    auto dot = core.find('.');
    std::string_view p = core.substr(0, dot);
    long n = 0;
    // Characters that aren't digits are skipped, so "3a" counts as 3 and a part without digits as
    // 0.
    for (char c : p) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : n;
    out.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return out;
}

// Takes the last path segment, decoded, and keeps only letters, digits, ".", "-" and "_". No
// separator survives, so the result is one name inside the target folder: "a%2Fb.bin" becomes
// "ab.bin". An empty segment, or a result starting with a dot such as "..", falls back to the
// fixed name.
std::string file_name_of(const std::string& url) {
  std::string name = "varnel-update";
  if (auto u = boost::urls::parse_uri(url)) {
    auto segs = u->segments();
    if (!segs.empty()) {
      std::string last = segs.back();
      std::string clean;
      for (char c : last)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') clean.push_back(c);
      if (!clean.empty() && clean.front() != '.') name = clean;
    }
  }
  return name;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  Version x = parse_version(a), y = parse_version(b);
  for (std::size_t i = 0; i < std::max(x.parts.size(), y.parts.size()); ++i) {
    // The shorter version is filled up with zeros, so "1.2" equals "1.2.0" and is older than
    // "1.2.1".
    long p = i < x.parts.size() ? x.parts[i] : 0, q = i < y.parts.size() ? y.parts[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  if (x.pre == y.pre) return 0;
  // With equal numbers, the version without a pre-release is the newer: "2.0.0" follows
  // "2.0.0-beta".
  if (x.pre.empty()) return 1;
  if (y.pre.empty()) return -1;
  return x.pre < y.pre ? -1 : 1;
}

// Has three outcomes: an error, an empty optional for "nothing newer", or the update. The version
// is judged before the package, so a manifest that offers nothing newer is no error even if it
// names no package for this system.
Result<std::optional<Update>> read_manifest(const ojson& manifest, const std::string& current,
                                            std::string_view target) {
  if (!manifest.is_object()) return fail("The update manifest is not readable.");
  Update u;
  u.version = text_of(manifest, "version");
  if (u.version.empty()) return fail("The update manifest names no version.");
  if (compare_versions(u.version, current) <= 0) return std::optional<Update>();
  u.body = text_of(manifest, "notes");
  u.raw = manifest;
  u.url = text_of(manifest, "url");
  u.signature = text_of(manifest, "signature");
  // The top-level package wins. Otherwise both values are taken from one platform entry, which
  // replaces a top-level signature too, so that address and signature belong together.
  if (u.url.empty()) {
    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && platforms->is_object()) {
      const ojson* entry = nullptr;
      if (auto it = platforms->find(std::string(target)); it != platforms->end()) entry = &*it;
      // Runs only without an exact match for `target`; the first key in document order that starts
      // with "linux" is then taken.
      for (auto it = platforms->begin(); !entry && it != platforms->end(); ++it)
        if (it.key().starts_with("linux")) entry = &*it;
      if (entry && entry->is_object()) {
        u.url = text_of(*entry, "url");
        u.signature = text_of(*entry, "signature");
      }
    }
  }
  if (u.url.empty() || u.signature.empty()) return fail("The update manifest names no package for this system.");
  return std::optional<Update>(std::move(u));
}

std::vector<std::string> update_feeds(const Origins& o) {
  std::vector<std::string> out;
  if (o.update_endpoint.empty()) return out;
  if (auto url = normalized_url(o.update_endpoint)) out.push_back(*url);
  if (std::string origin = origin_of(o.update_endpoint); !origin.empty()) out.push_back(origin + "/updates/*");
  return out;
}

Result<std::optional<Update>> check_update(const std::string& endpoint, const std::string& current,
                                           const std::vector<std::string>& feeds) {
  if (endpoint.empty()) return fail("No update address is set.");
  // The normalized form is both matched against the feeds and requested, so the address that was
  // checked is the one fetched.
  auto url = normalized_url(endpoint);
  if (!url || !allowed(*url, feeds))
    return fail("Varnel reads updates only from its own update feed, not " + shown_url(endpoint) + ".");
  auto c = manifest_client(feeds);
  if (!c) return fail(c.error());
  auto reply = c->get(*url);
  if (!reply) return fail("Can't reach the update server: " + reply.error());
  if (reply->status != 200) return fail("The update server answered " + net::status_text(reply->status) + ".");
  auto manifest = ojson::parse(reply->body, nullptr, false);
  if (manifest.is_discarded()) return fail("The update manifest is not readable.");
  return read_manifest(manifest, current);
}

// Key and signature are parsed first, so a bad one costs no file and no request. The package is
// streamed to a ".part" file, verified, and only then renamed to its final name; a reader of that
// name never meets a half-written download.
Result<std::filesystem::path> download_update(const Update& update, const std::string& pubkey,
                                              const std::filesystem::path& dir, const UpdateEvent& on_event,
                                              const std::atomic<bool>* cancel) {
  if (pubkey.empty()) return fail("No update signing key is set, so the download can't be checked.");
  auto key = parse_public_key(pubkey);
  if (!key) return fail(key.error());
  auto sig = parse_signature(update.signature);
  if (!sig) return fail(sig.error());
  std::error_code ec;
  // The error is not looked at here: if the folder can't be made, opening the part file below
  // fails and reports it.
  std::filesystem::create_directories(dir, ec);
  const auto kept = dir / file_name_of(update.url);
  const auto part = std::filesystem::path(kept.string() + ".part");
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return fail("The update could not be saved in " + dir.string() + ".");
  // Removes the partial file on every way out but success.
  struct Cleanup {
    std::filesystem::path path;
    bool keep = false;
    ~Cleanup() {
      std::error_code e;
      if (!keep) std::filesystem::remove(path, e);
    }
  } cleanup{part};

  auto c = client();
  if (!c) return fail(c.error());
  Prehash hash;
  std::uint64_t pending = 0;
  // 256u << 10 is 262144 bytes. Progress carries the bytes since the last event, not a total:
  // chunks of 100 KiB give an event of 307200 after every third one.
  constexpr std::uint64_t kEvery = 256u << 10;
  net::ClientRequest req;
  req.url = update.url;
  req.cancel = cancel;
  long status = 0;
  bool too_large = false;
  req.on_head = [&](const net::Reply& head) {
    status = head.status;
    // For any other status the body is let through and dropped by on_chunk, so that the caller
    // gets the message naming the status instead of one about a broken transfer.
    if (status != 200) return true;
    ojson data = ojson::object();
    std::string length = head.header("content-length");
    std::uint64_t n = 0;
    if (!length.empty()) {
      // The whole header must fit an unsigned 64-bit number; twenty nines don't, and returning
      // false stops the transfer before any of the body is written.
      auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
      if (ec != std::errc() || end != length.data() + length.size()) {
        too_large = true;
        return false;
      }
    }
    // Null tells the page that the length is unknown, which a 0 would not.
    data["contentLength"] = length.empty() ? ojson(nullptr) : ojson(n);
    on_event("Started", data);
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    if (status != 200) return true;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // Stops the transfer when the disk refuses the data. The stream stays in its failed state, by
    // which the code after send tells this case from a network error.
    if (!out) return false;
    if (sig->prehashed) hash.update(chunk);
    pending += chunk.size();
    if (pending >= kEvery) {
      on_event("Progress", {{"chunkLength", pending}});
      pending = 0;
    }
    return true;
  };
  auto sent = c->send(req);
  // Asked before the network error, since a transfer stopped by on_head would otherwise be
  // reported as a failed download.
  if (too_large) return fail("The update package is too large. Nothing was kept.");
  if (auto* e = std::get_if<net::Error>(&sent)) {
    if (!out) return fail("The update could not be saved in " + dir.string() + ".");
    return fail("The download failed: " + e->message);
  }
  if (status != 200) return fail("The download failed: the server answered " + net::status_text(status) + ".");
  // Closing flushes the stream's buffer, so a full disk may show only here. It must also come
  // before verify_file, which reads the part file by its path.
  out.close();
  if (!out) return fail("The update could not be saved in " + dir.string() + ".");
  // Reports the rest below the 256 KiB step, so that the chunk lengths add up to the whole
  // package.
  if (pending) on_event("Progress", {{"chunkLength", pending}});
  // Says that the transfer is over, not that the package is accepted: the signature is checked
  // next and the call can still fail.
  on_event("Finished", ojson::object());
  // A prehashed signature covers the digest built up while streaming; the other kind covers the
  // content itself, so the file is read back.
  auto verified = sig->prehashed ? verify_digest(hash.finish(), *sig, *key) : verify_file(part, *sig, *key);
  if (!verified) return fail(verified.error() + " Nothing was kept.");
  // Both names are in one folder, so the rename replaces an earlier package of the same name in a
  // single step.
  std::filesystem::rename(part, kept, ec);
  if (ec) return fail("The update could not be saved in " + dir.string() + ".");
  cleanup.keep = true;
  return kept;
}

namespace {

base::Guarded<std::optional<Update>>& last_found() {
  static base::Guarded<std::optional<Update>> found;
  return found;
}

base::Guarded<std::optional<std::filesystem::path>>& last_kept() {
  static base::Guarded<std::optional<std::filesystem::path>> kept;
  return kept;
}

}  // namespace

Result<ojson> call_updater(std::string_view cmd, const ojson& args) {
  if (cmd == "check") {
    // The page carries its feed setting; only an address of the feed list
    // is read, and without one the build's endpoint.
    std::string endpoint = args.is_object() ? text_of(args, "endpoint") : "";
    if (endpoint.empty()) endpoint = origins().update_endpoint;
    auto found = check_update(endpoint, config().version, update_feeds(origins()));
    if (!found) return fail(found.error());
    // Stored even when empty: a check that finds nothing newer clears an older find, and
    // "download" then asks for a check. A failed check returns above and leaves the older find in
    // place.
    last_found().with([&](auto& f) { f = *found; });
    if (!*found) return ojson(nullptr);
    const Update& u = **found;
    return ojson{{"version", u.version}, {"body", u.body}, {"rawJson", u.raw}};
  }
  if (cmd == "download" || cmd == "download_and_install") {
    // Copied out under the lock, so that the lock isn't held through the long download.
    auto update = last_found().with([](auto& f) { return f; });
    if (!update) return fail("Check for updates first.");
    // A key built into the program is never replaced by the page's setting.
    std::string key = config().updater_pubkey;
    if (key.empty() && args.is_object()) key = text_of(args, "pubkey");
    auto cache = dirs::cache_dir();
    if (!cache) return fail("There is no cache folder to keep the update in.");
    auto kept = download_update(*update, key, *cache / "updates", [](const std::string& event, const ojson& data) {
      events::emit("update:download", {{"event", event}, {"data", data}});
    });
    if (!kept) return fail(kept.error());
    // Reached only after verification; a failed download leaves the path of the previous package.
    last_kept().with([&](auto& k) { k = *kept; });
    return ojson{{"path", kept->string()}};
  }
  if (cmd == "install") {
    // On Linux the checked package stays where the download kept it.
    auto kept = last_kept().with([](auto& k) { return k; });
    std::error_code ec;
    // The path may be older than the file's life, as a cache folder can be emptied at any time, so
    // the file is looked up again.
    if (!kept || !std::filesystem::is_regular_file(*kept, ec)) return fail("Download the update first.");
    return ojson{{"path", kept->string()}};
  }
  return fail("The updater has no operation " + std::string(cmd) + ".");
}

}  // namespace varnel::app_config
