// Installing and removing offline models. An installation downloads the
// missing legs of a pair one file at a time, checks each file's SHA-256
// after Zstandard decoding, writes the leg into `.<a>-<b>.new` with VERSION
// last and renames it into `<a>-<b>`. Installations and removals of the
// process take turns on one lock, so pairs that share a leg never touch one
// staging folder at once. Blocking (network and disk): keep it off the
// async pool.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mt/registry.h"
#include "shell/result.h"

namespace varnel::offline_mt {

struct Progress {
  std::string phase;  // "download", "verify", "done"
  std::uint64_t done = 0, total = 0;
};
void to_json(nlohmann::ordered_json& j, const Progress& p);

using Report = std::function<void(const Progress&)>;

// The pair's status after the installation, or the first failure's text.
Result<Status> install_with(std::string_view source, std::string_view target, const Report& report);
// Drops every engine, then deletes the model folder.
Result<void> remove();

// A download may pass its published size by net::download_allowance;
// past that it is refused with kTooLargeDownload.
inline constexpr std::string_view kTooLargeDownload =
    "The download is much larger than the model list says. Try again later.";
// A file that unpacks past this is refused with kTooLargeUnpacked.
inline constexpr std::uint64_t kMaxUnpacked = std::uint64_t(1) << 30;
inline constexpr std::string_view kTooLargeUnpacked = "The model unpacks to more than 1 GiB: too large to install.";

}  // namespace varnel::offline_mt
