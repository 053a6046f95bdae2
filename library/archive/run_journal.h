// The run journal: a run that writes volumes or rewrites archives notes its
// intended outputs on disk before it writes their first byte, so that what
// a killed run left behind can be found and cleaned up.
//
// Each journal is a JSON file in the cache folder's "runs" (a test may pass
// another folder), held under an exclusive flock while its run lives; a
// journal nobody holds belongs to a run that never finished. Recovery
// removes the part files such a run left, and gives the volumes it
// finished, which are kept in "recovered.json" so that the next organize of
// the same chapters takes them as done instead of refusing the taken name.
// A journal that cannot be written leaves the run unjournaled, never
// failed. Any thread; one RunJournal is used by one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::library::archive {

class RunJournal {
 public:
  // A journal for one run of `tool` over `series`, in `folder` (else the
  // cache folder's "runs"); inert when neither can be written.
  RunJournal(std::string tool, std::filesystem::path series, std::optional<std::filesystem::path> folder = {});
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;
  // The journal goes with its run: finished, failed or cancelled alike.
  ~RunJournal();

  // A new volume at `file`, written through `part`, holding `chapters`
  // (their paths). Noted on disk before it returns.
  void volume(const std::filesystem::path& file, const std::filesystem::path& part, std::vector<std::string> chapters);
  // A part file about to be written (an archive rewrite or a copy).
  void part(const std::filesystem::path& part);

 private:
  void save();
  std::string tool_;
  std::filesystem::path series_;
  std::filesystem::path file_;
  int fd_ = -1;
  struct Volume {
    std::string file, part;
    std::vector<std::string> chapters;
  };
  std::vector<Volume> volumes_;
  std::vector<std::string> parts_;
};

struct RecoveredRun {
  std::string tool;
  std::string series;
  std::vector<std::string> files;          // finished volumes, still on disk
  std::vector<std::string> removed_parts;  // part files removed
};

// Cleans up after every run whose journal no live run holds.
std::vector<RecoveredRun> recover_interrupted_runs(std::optional<std::filesystem::path> folder = {});

// Whether `file` is a finished volume of an interrupted run that held
// exactly `chapters`; such a file is taken as already written.
bool is_recovered_volume(const std::filesystem::path& file, const std::vector<std::string>& chapters,
                         std::optional<std::filesystem::path> folder = {});

}  // namespace varnel::library::archive
