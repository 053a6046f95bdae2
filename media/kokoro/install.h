// The speech engine's folder: where it lives, whether it is installed,
// which voices it has, and its installation and removal.
//
// The engine folder is "kokoro" in the local-data folder and holds
// "VERSION" ("1.0"), "model.onnx" and "voices/<name>.bin". The phonemizer
// is the system's espeak-ng, so the install fetches only the model package:
// it streams it into "kokoro-download.tar.gz" beside the folder, checks its
// SHA-256, unpacks it with tar into "kokoro-new", checks the result and
// swaps it in. Blocking (network and disk); one install at a time is the
// caller's promise.
//
// VARNEL_KOKORO_BASE, when it names http://127.0.0.1:PORT (a path may
// follow), is where the packages are fetched from; any other value is
// ignored. With it, VARNEL_KOKORO_TEST_PACKAGES may name a JSON file
// [{"name", "size", "sha256"}] that replaces the package table; the
// digests are checked either way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::kokoro {

struct Status {
  bool installed = false;
  std::vector<std::string> voices;
  std::uint64_t bytes = 0;
  bool supported = true;
};
void to_json(nlohmann::ordered_json& j, const Status& s);

struct Progress {
  std::string phase;  // "download", "verify", "extract", "done"
  std::uint64_t done = 0, total = 0;
};
void to_json(nlohmann::ordered_json& j, const Progress& p);
using Report = std::function<void(const Progress&)>;

struct Package {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};
// The packages to fetch, in order, and where each comes from.
std::vector<Package> packages();
std::string location(const Package& p);
std::uint64_t download_size();

inline constexpr std::string_view kVersion = "1.0";

Result<std::filesystem::path> base_dir();
bool installed_at(const std::filesystem::path& dir);
// Voice names (file names without ".bin"), in byte order.
std::vector<std::string> voice_names(const std::filesystem::path& voices);
// Whether the system's espeak-ng runs (asked once per process, when it does).
bool espeak_runs();
// Whether the runtime worker can start: Node and the runtime package.
bool runtime_present();

Result<Status> status();
Result<Status> install(const Report& report);
Result<Status> install_into(const std::filesystem::path& dir, const Report& report);
Result<Status> remove();

}  // namespace varnel::kokoro
