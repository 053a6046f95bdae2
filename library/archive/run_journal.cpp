/*
 * Records on disk which files a run is about to write, and cleans up from those records after runs
 * that died. A RunJournal holds an flock on its file for its whole life, and each call that notes
 * an output appends the full state as one line. recover_interrupted_runs works through the
 * journals whose lock it can get, deletes their part files and lists finished volumes in
 * recovered.json, which is_recovered_volume consults. The lock is the sign of life, since the
 * kernel drops it when a process dies.
 */
#include "library/archive/run_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "shell/dirs.h"
#include "shell/log.h"

namespace varnel::library::archive {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kRecovered = "recovered.json";

std::optional<fs::path> journal_folder(const std::optional<fs::path>& folder) {
  if (folder) return folder;
  auto cache = dirs::cache_dir();
  if (!cache) return std::nullopt;
  return *cache / "runs";
}

// The gate before each removal of an output: a path taken from a journal is deleted only if its
// name has one of these endings.
bool ends_with_part(const fs::path& p) {
  const std::string name = p.filename().native();
  return name.ends_with(".part") || name.ends_with(".covertmp");
}

void remove_if_part(const fs::path& p, std::vector<std::string>& removed) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link with a part file's name is left alone, as is
  // its target.
  if (!ends_with_part(p) || !fs::is_regular_file(fs::symlink_status(p, ec))) return;
  if (fs::remove(p, ec)) removed.push_back(p.string());
}

// Part files below an output folder of the run's own.
void remove_parts_below(const fs::path& dir, std::vector<std::string>& removed) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  // Paths are collected first and removed afterwards, so the folder doesn't change under its own
  // iterator.
  std::vector<fs::path> parts;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && ends_with_part(it->path())) parts.push_back(it->path());
  for (const auto& p : parts) remove_if_part(p, removed);
}

// A missing, broken or non-array file reads as an empty list. Each entry returned is an object
// whose "file" is text, which is_recovered_volume relies on.
json read_recovered(const fs::path& folder) {
  std::ifstream in(folder / kRecovered);
  json list = json::parse(in, nullptr, false);
  if (!list.is_array()) return json::array();
  // Entries whose volume is gone or changed no longer count.
  json kept = json::array();
  for (auto& e : list) {
    if (!e.is_object() || !e.contains("file") || !e["file"].is_string()) continue;
    std::error_code ec;
    auto size = fs::file_size(e["file"].get<std::string>(), ec);
    // An entry noted with 1000 bytes is dropped once the file has 1001 or can't be found.
    if (!ec && e.value("size", std::uint64_t{0}) == size) kept.push_back(e);
  }
  return kept;
}

// Written beside the list and renamed over it, so a reader sees the old list or the new one, and a
// failed write leaves the old one. Bytes that aren't UTF-8 are replaced, where dump would
// otherwise throw.
void write_recovered(const fs::path& folder, const json& list) {
  const fs::path tmp = folder / (std::string(kRecovered) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << list.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(tmp, folder / kRecovered, ec);
}

// Tells apart the journals of one process, as the process id does those of several: "4321-0",
// "4321-1".
std::atomic<unsigned> next_journal{0};

}  // namespace

// Each failure leaves fd_ at -1, which makes save and the destructor do nothing, so the run goes
// on without a journal.
RunJournal::RunJournal(std::string tool, fs::path series, std::optional<fs::path> folder)
    : tool_(std::move(tool)), series_(std::move(series)) {
  auto dir = journal_folder(folder);
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  const std::string stem = std::to_string(::getpid()) + "-" + std::to_string(next_journal.fetch_add(1));
  // Locked under a name recovery does not read, then given its own.
  const fs::path fresh = *dir / (stem + ".new");
  fd_ = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
  if (fd_ < 0) return;
  // The lock comes before the rename. With the ".json" name given first, a recovery could lock the
  // file in between and delete it as abandoned.
  if (::flock(fd_, LOCK_EX) != 0 || std::rename(fresh.c_str(), (*dir / (stem + ".json")).c_str()) != 0) {
    ::close(fd_);
    fd_ = -1;
    fs::remove(fresh, ec);
    return;
  }
  file_ = *dir / (stem + ".json");
  save();
}

RunJournal::~RunJournal() {
  if (fd_ < 0) return;
  std::error_code ec;
  // Removed while the lock is still held: after the close, a recovery could take the finished run
  // for an interrupted one.
  fs::remove(file_, ec);
  ::close(fd_);
}

// Appends the whole state instead of rewriting the file, so a kill in mid-write spoils only the
// last line: with two whole lines and a torn third, the second counts. fdatasync puts the record
// on disk before the caller starts writing the output. A failure is logged and the run continues.
void RunJournal::save() {
  if (fd_ < 0) return;
  json j = {{"tool", tool_}, {"series", series_.string()}, {"parts", parts_}};
  json vols = json::array();
  for (const auto& v : volumes_) vols.push_back({{"file", v.file}, {"part", v.part}, {"chapters", v.chapters}});
  j["volumes"] = vols;
  // One whole record a line; the last complete line is the journal.
  const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd_) != 0)
    log_line("Journal", "could not note the run's outputs in " + file_.string());
}

void RunJournal::volume(const fs::path& file, const fs::path& part, std::vector<std::string> chapters) {
  volumes_.push_back({file.string(), part.string(), std::move(chapters)});
  save();
}

// `part` may also be a folder; recovery then searches it for part files.
void RunJournal::part(const fs::path& part) {
  parts_.push_back(part.string());
  save();
}

std::vector<RecoveredRun> recover_interrupted_runs(std::optional<fs::path> folder) {
  std::vector<RecoveredRun> out;
  auto dir = journal_folder(folder);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) return out;
  std::vector<fs::path> journals;
  // The list of recovered volumes has the same extension, so it is kept out by name.
  for (const auto& e : fs::directory_iterator(*dir, ec))
    if (e.path().extension() == ".json" && e.path().filename() != kRecovered) journals.push_back(e.path());
  json recovered = read_recovered(*dir);
  bool changed = false;
  for (const auto& path : journals) {
    // An flock belongs to the open file, not the process, so a live journal of this same process
    // is refused below as well.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Compares the opened file with the one its path names now: another recovery may have deleted
    // it between the open and the lock.
    struct stat held {
    }, named{};
    // A live run holds its journal; one another recovery took is gone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    std::ifstream in(path);
    json last;
    for (std::string line; std::getline(in, line);)
      if (auto j = json::parse(line, nullptr, false); j.is_object()) last = std::move(j);
    RecoveredRun run;
    if (last.is_object()) {
      run.tool = last.value("tool", "");
      run.series = last.value("series", "");
      for (const auto& p : last.value("parts", json::array())) {
        if (!p.is_string()) continue;
        const fs::path part = p.get<std::string>();
        if (fs::is_directory(fs::symlink_status(part, ec)))
          remove_parts_below(part, run.removed_parts);
        else
          remove_if_part(part, run.removed_parts);
      }
      for (const auto& v : last.value("volumes", json::array())) {
        if (!v.is_object()) continue;
        const fs::path file = v.value("file", ""), part = v.value("part", "");
        // The part file goes whether or not the volume was finished; the final name then decides
        // if the volume counts.
        remove_if_part(part, run.removed_parts);
        // Renamed into place: the volume was finished.
        if (file.empty() || !fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        run.files.push_back(file.string());
        recovered.push_back({{"file", file.string()},
                             {"chapters", v.value("chapters", json::array())},
                             {"size", fs::file_size(file, ec)}});
        changed = true;
      }
    }
    // Deleted before the lock is released, so that no second recovery handles the same run.
    fs::remove(path, ec);
    ::close(fd);
    // A run that left neither volumes nor part files is cleared without a log line or a result.
    if (!run.files.empty() || !run.removed_parts.empty()) {
      log_line("Journal", "an interrupted " + run.tool + " run left " + std::to_string(run.files.size()) +
                              " finished volume(s); " + std::to_string(run.removed_parts.size()) +
                              " part file(s) removed");
      out.push_back(std::move(run));
    }
  }
  if (changed) write_recovered(*dir, recovered);
  return out;
}

// The chapters must be the same paths in the same order. read_recovered has already dropped
// volumes whose size changed.
bool is_recovered_volume(const fs::path& file, const std::vector<std::string>& chapters,
                         std::optional<fs::path> folder) {
  auto dir = journal_folder(folder);
  if (!dir) return false;
  const json list = read_recovered(*dir);
  for (const auto& e : list)
    if (e["file"] == file.string() && e.value("chapters", json::array()) == json(chapters)) return true;
  return false;
}

}  // namespace varnel::library::archive
