// Installing, starting and updating the managed Suwayomi server: the latest
// release from the release feed, its archive streamed to disk and hashed as
// it arrives, checked against the release's SHA-256 digest before anything
// is unpacked or run, unpacked with tar, then started and watched until it
// answers. Progress goes out as "suwayomi:setup" events.
//
// Settings (environment, read on every call; the tests point them at a
// fake host on 127.0.0.1):
//   VARNEL_SUWAYOMI_RELEASES  feed origin, default "https://api.github.com";
//                             a value that is not https with a host is ignored
//   VARNEL_SUWAYOMI_CA_FILE   an extra CA file; none: the system's store
//   VARNEL_SUWAYOMI_CHECK_PAUSE_MS  pause between health checks (default 2000)
// The feed and the archive go over HTTPS only, redirects included, with
// certificate checks always on.
//
// Blocking (the pauses sleep); any thread. Nothing serializes two installs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "shell/app.h"
#include "shell/result.h"

namespace varnel::suwayomi_manage {

// The release asset of this build.
inline constexpr const char* kAssetSuffix = "linux-x64.tar.gz";
inline constexpr int kReadyChecks = 45;

// Serialized with "address", where the managed server listens
// ("127.0.0.1:4567": it never listens on the network).
struct ManagedStatus {
  bool installed = false;
  bool running = false;
};
nlohmann::ordered_json to_json(const ManagedStatus& s);

struct SetupProgress {
  std::string phase;  // "download", "extract", "start", "done"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string label;
};
nlohmann::ordered_json to_json(const SetupProgress& p);

std::string releases_origin();
std::string releases_ca_file();
// The feed's address: origin + "/repos/Suwayomi/Suwayomi-Server/releases/latest".
std::string latest_release_url();
// The client both the feed and the archive are asked with.
Result<net::HttpClient> release_client();
// The latest release document, or the client's text.
Result<nlohmann::json> latest_release(net::HttpClient& client);

// The lower-cased hex after an exact "sha256:" when it is 64 hex digits.
std::optional<std::string> expected_digest(const nlohmann::json& asset);

// tar for ".tar.gz" and ".tgz", else extract_zip.
Result<void> extract_download(const std::filesystem::path& archive, const std::filesystem::path& dest);

Result<ManagedStatus> install_and_start(App& app);
Result<ManagedStatus> update(App& app);

// The managed server's status: jar found, health check answered.
ManagedStatus managed_status(App& app);

}  // namespace varnel::suwayomi_manage
