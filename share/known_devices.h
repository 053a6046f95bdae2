// The certificate fingerprint first seen for each peer device id, kept in
// "share-known-devices.json" in the data folder (0600, replaced by rename).
//
// Discovery is unauthenticated: any host can advertise a known device's id
// with a fingerprint of its own. check() remembers the first fingerprint of
// an id and refuses any other until forget(); a pinned id is only ever
// reached over TLS with its pin. The file is read on every
// call, so instances over one folder agree; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/mutex.h"
#include "shell/result.h"

namespace varnel::share {

inline constexpr std::string_view kKnownDevicesFile = "share-known-devices.json";

class KnownDevices {
 public:
  explicit KnownDevices(std::filesystem::path data_dir) : path_(std::move(data_dir) / kKnownDevicesFile) {}

  enum class Verdict { First, Same, Changed };
  // Records `fp` for an unknown id (the failure is the write's error text;
  // nothing is kept then); compares it for a known one.
  Result<Verdict> check(const std::string& id, const std::string& fp);
  // Whether a fingerprint is kept for the id.
  bool pinned(const std::string& id);
  // Drops the id's fingerprint; false when none was kept.
  Result<bool> forget(const std::string& id);

 private:
  void load() REQUIRES(mu_);
  Result<void> save() REQUIRES(mu_);

  const std::filesystem::path path_;
  base::Mutex mu_;
  std::map<std::string, std::string> pins_ GUARDED_BY(mu_);
};

}  // namespace varnel::share
