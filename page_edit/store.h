// The page-edit store: one backup folder per edit under the store root
// (CACHE/page-edits/<id>, the id being the creation time in milliseconds),
// holding byte copies of the files the edit changes (an archive on the same
// file system gets a second name instead) and a manifest.json
// that says where each copy belongs. The history lists them; pruning keeps
// the five newest. No lock: the interface sends edits, covers and undos one
// at a time, while the history and discard may run beside them. Blocking
// worker threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace varnel::page_edit {

using ojson = nlohmann::ordered_json;

struct BackupEntry {
  std::string original;                    // the path as the edit found it
  bool zip = false;                        // an archive file (false: a folder of images)
  std::optional<std::string> replaced_by;  // the CBZ that replaces a RAR/7z archive
  bool created = false;                    // made by the edit; undo deletes it
  std::string backup;                      // the copy's path; empty when created
};

struct Manifest {
  std::string title;
  std::string series_path;
  std::uint64_t created = 0;
  std::uint64_t kept = 0;
  std::uint64_t deleted = 0;
  std::vector<BackupEntry> entries;
  std::vector<std::array<std::uint64_t, 4>> unremap;
  std::vector<std::array<std::uint64_t, 2>> unchapter_map;
};

ojson to_json(const Manifest& m);
// The object form, or a bare array: the eight values in key order when the
// first is a string, else a list of entries. Entries are objects or arrays
// of five values. Fails with the decoder's text.
Result<Manifest> manifest_from_json(const ojson& j);

struct EditHistoryItem {
  std::string id;
  std::string title;
  std::string seriesPath;
  std::uint64_t created = 0;
  std::uint64_t kept = 0;
  std::uint64_t deleted = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool available = false;
};
ojson to_json(const EditHistoryItem& item);

// ROOT/id; "Nothing to undo" unless the id is ASCII digits, "Page editor
// isn't ready" before the store is set. Does not look at the disk.
Result<std::filesystem::path> backup_dir(const std::string& id);

// One unit file or new volume: its path and whether it is an archive.
using FileRef = std::pair<std::filesystem::path, bool>;

// Makes ROOT/<now_ms> (counting up while taken), copies every file of
// `files` that is in `touched` to ROOT/id/<position> (a folder: its images
// into a folder of that name), records `created`, writes manifest.json and
// answers the id. On failure the new folder is removed again. Does not
// prune: the caller prunes once its change is committed.
Result<std::string> backup(const std::vector<FileRef>& files, const std::set<std::filesystem::path>& touched,
                           const std::vector<FileRef>& created, Manifest manifest);

// Gives the file `from` the second name `to` when both lie on one file
// system, else copies it there. The program replaces archives only by a
// rename, never in place, so the second name keeps the old bytes once the
// first is replaced: no byte is copied, and at no moment is the file at
// `from` missing. Fails with the system's text.
Result<void> keep_file_as(const std::filesystem::path& from, const std::filesystem::path& to);

namespace store_testing {
// Makes keep_file_as take every pair as lying on two file systems.
void set_other_device(bool other);
}  // namespace store_testing

// The manifest of a backup folder; none when missing or undecodable.
std::optional<Manifest> read_manifest(const std::filesystem::path& dir);
// Replaces manifest.json (through a temporary and a rename).
Result<void> write_manifest(const std::filesystem::path& dir, const Manifest& m);

// Removes the oldest backups until five remain; errors are ignored.
void prune_backups();

// Newest first; "Page editor isn't ready" before the store is set.
Result<std::vector<EditHistoryItem>> history_impl();

// Bytes of every file below `dir`.
std::uint64_t dir_bytes(const std::filesystem::path& dir);

}  // namespace varnel::page_edit
