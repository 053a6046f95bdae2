// The self-update component: reads the update manifest and downloads the
// package it names, checking its minisign signature with the configured
// key. On Linux a verified package is kept in the cache folder's "updates",
// not installed. Blocking; any thread.
//
// The manifest: `version`, `notes`, `pub_date`, and the package's `url` and
// `signature` (a minisign signature file, Base64-encoded once more) at the
// top level or under `platforms` for the target "linux-x86_64". Manifests
// and packages come over https only (http only from 127.0.0.1).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/origins.h"
#include "shell/result.h"

namespace varnel::app_config {

struct Update {
  std::string version;
  std::string body;  // the release notes
  nlohmann::ordered_json raw;
  std::string url;
  std::string signature;
};

// Nothing when the manifest's version is not newer than `current`.
Result<std::optional<Update>> read_manifest(const nlohmann::ordered_json& manifest, const std::string& current,
                                            std::string_view target = "linux-x86_64");
// Reads the manifest at `endpoint`, which must match `feeds` (allow-list
// patterns, config/permissions.h), as must every redirect hop; its answer
// is capped at net::kJsonCap.
Result<std::optional<Update>> check_update(const std::string& endpoint, const std::string& current,
                                           const std::vector<std::string>& feeds);
// The feed addresses: the build's update endpoint, and anything under
// "/updates/" on its origin.
std::vector<std::string> update_feeds(const Origins& o);

// "Started" {contentLength}, "Progress" {chunkLength}, "Finished" {}.
using UpdateEvent = std::function<void(const std::string& event, const nlohmann::ordered_json& data)>;

// Streams the package into `dir` and checks it against `pubkey` (a minisign
// public key file, or its Base64); the kept file. A failure keeps nothing
// and says why.
Result<std::filesystem::path> download_update(const Update& update, const std::string& pubkey,
                                              const std::filesystem::path& dir, const UpdateEvent& on_event,
                                              const std::atomic<bool>* cancel = nullptr);

// The version order: numeric parts, a pre-release before its release.
int compare_versions(std::string_view a, std::string_view b);

// The host operations updater.check {endpoint?} -> {version, body, rawJson}
// or null; updater.download and updater.download_and_install {pubkey?} ->
// {path} for the update the last check found, its progress going out as the
// event "update:download" {event, data}; updater.install -> {path} of the
// package the last download kept (on Linux nothing more is done). The
// endpoint (the page's feed setting) is read only when update_feeds allows
// it; without one, the build's. A key configured in the build is always the
// one checked against, else the page's `pubkey` setting. Blocks.
Result<nlohmann::ordered_json> call_updater(std::string_view cmd, const nlohmann::ordered_json& args);

}  // namespace varnel::app_config
