/*
 * Lists the image entries of archives that are read front to back, and turns an archive into a
 * folder of numbered files that later calls reuse. An archive's size and modification time decide
 * both whether a remembered name list still holds and which folder belongs to it. Extraction takes
 * that list and gives each file its name's position as number, so list and folder must come from
 * the same ordering. Process-wide state sits in one object built on first use. Folders need the
 * root set first, while listing names works without it.
 */
#include "library/pages/archive_cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/keyed_lock.h"
#include "base/mutex.h"
#include "base/sha256.h"
#include "library/model/names.h"
#include "library/pages/archive.h"
#include "library/util/path_text.h"

namespace varnel::library {
namespace fs = std::filesystem;

namespace {

// An image page of a walk: a regular entry whose name is a page name.
bool is_image_entry(const archive::EntryStream& s) { return s.is_file() && is_page_entry(s.name()); }

}  // namespace

// An unknown format or an archive that cannot be opened gives an empty list, just like an archive
// without pages. Names gathered before a stepping error stay in the result.
std::vector<std::string> list_archive_images(const fs::path& path) {
  std::vector<std::string> names;
  auto kind = archive_format_for_path(path.string());
  if (!kind) return names;
  auto s = archive::open_stream(path, *kind);
  if (!s) return names;
  // Unread entries are skipped by next(); a stepping error ends the walk.
  while (s->next() == archive::EntryStream::Step::Entry)
    if (is_image_entry(*s)) names.push_back(s->name());
  // Positions in this order become the file numbers in extracted folders. The folder key does not
  // depend on the order, so another sort would pair folders already on disk with the wrong pages.
  std::stable_sort(names.begin(), names.end());
  return names;
}

// The sink may already have received entries when this returns false, so the caller must treat its
// output as partial until the walk has ended with true.
bool extract_archive_images(const fs::path& path, const std::function<void(const std::string&, std::string&&)>& sink) {
  auto kind = archive_format_for_path(path.string());
  if (!kind) return false;
  auto s = archive::open_stream(path, *kind);
  if (!s) return false;
  while (true) {
    switch (s->next()) {
      case archive::EntryStream::Step::End:
        return true;
      case archive::EntryStream::Step::Error:
        return false;
      case archive::EntryStream::Step::Entry:
        break;
    }
    if (!is_image_entry(*s)) continue;
    auto bytes = s->read();
    // One unreadable image fails the whole walk, since skipping it would leave a gap the caller
    // could not see.
    if (!bytes) return false;
    sink(s->name(), std::move(*bytes));
  }
}

namespace archive_cache {
namespace {

// The list is good only while `sig` equals the archive's present signature; image_names compares
// them on every lookup.
struct NamesEntry {
  Signature sig;
  NameList list;
};

// Everything the cache keeps in memory, each part under its own lock.
struct ExtractionCache {
  base::Guarded<std::optional<fs::path>> root;
  base::Guarded<std::unordered_map<std::string, NamesEntry>> names;  // by archive path
  // One extraction at a time per folder.
  base::KeyedLocks<std::string> extracting;
  // Folders whose ".used" this process has touched.
  base::Guarded<std::set<fs::path>> marked;
  base::Guarded<std::function<void(const fs::path&)>> extract_hook;
  // A folder being filled is named "<key>.<pid>-<n>.tmp", unique to this
  // process and extraction, and is held locked (flock) by its filler. Any
  // process can so tell a live extraction from a leftover.
  std::atomic<unsigned> tmp_counter{0};
};

ExtractionCache& EXTRACTION_CACHE() {
  static ExtractionCache c;
  return c;
}

// The suffix is appended to the folder's own name: "ab12" in process 4021 becomes
// "ab12.4021-1.tmp", then "ab12.4021-2.tmp". The result is a sibling of the final folder, so
// publishing is a plain rename within one directory.
fs::path temporary_for(const fs::path& dir) {
  fs::path tmp = dir;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(++EXTRACTION_CACHE().tmp_counter) + ".tmp";
  return tmp;
}

// Held by the filler for as long as it writes into the folder. The filler
// waits for it (a prune may be looking at the folder for a moment); a
// prune only tries.
class FillLock {
 public:
  enum Mode { Wait, Try };
  // The lock belongs to the open descriptor and ends when that is closed. Close-on-exec keeps a
  // program started meanwhile from inheriting it and holding the folder locked after the filler is
  // done.
  FillLock(const fs::path& folder, Mode mode) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int r = -1;
    // Only an interrupted call is repeated; any other failure, including a busy lock in Try mode,
    // closes the descriptor so that held() is false.
    while (fd_ >= 0 && (r = ::flock(fd_, mode == Wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (fd_ >= 0 && r != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  FillLock(const FillLock&) = delete;
  FillLock& operator=(const FillLock&) = delete;
  ~FillLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A filler locks its folder right after creating it; for that moment a
// young folder whose named process still runs counts as live too.
bool may_be_starting(const fs::path& tmp) {
  std::string name = tmp.stem().string();  // "<key>.<pid>-<n>"
  auto dot = name.rfind('.');
  auto dash = name.rfind('-');
  if (dot == std::string::npos || dash == std::string::npos || dash < dot) return false;
  int pid = 0;
  auto [end, err] = std::from_chars(name.data() + dot + 1, name.data() + dash, pid);
  if (err != std::errc() || end != name.data() + dash || pid <= 0) return false;
  // Signal 0 sends nothing and only probes for the process. EPERM means that it exists but belongs
  // to another user, so it counts as running.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::error_code ec;
  auto age = fs::file_time_type::clock::now() - fs::last_write_time(tmp, ec);
  return !ec && age < std::chrono::seconds(60);
}

// Removes a ".tmp" folder unless its filler is still at work.
void remove_leftover(const fs::path& tmp) {
  FillLock lock(tmp, FillLock::Try);
  if (!lock.held() || may_be_starting(tmp)) return;
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace

void init(const fs::path& cache_dir) {
  // Only the first call gets a value back, so a repeated init neither moves the root nor starts a
  // second prune.
  auto set = EXTRACTION_CACHE().root.with([&](std::optional<fs::path>& root) -> std::optional<fs::path> {
    if (root) return std::nullopt;
    root = cache_dir / "archives";
    return root;
  });
  if (set) std::thread([r = *set] { prune(r, PRUNE_LIMIT, PRUNE_TARGET); }).detach();
}

std::optional<fs::path> root() {
  return EXTRACTION_CACHE().root.with([](const std::optional<fs::path>& root) { return root; });
}

void prune(const fs::path& root, std::uint64_t limit, std::uint64_t target) {
  struct Rec {
    fs::file_time_type time;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Rec> recs;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_directory(e2) || e2) continue;
    fs::path p = it->path();
    if (p.extension() == ".tmp") {
      remove_leftover(p);
      continue;
    }
    // A folder without a readable ".used" keeps the smallest time and is therefore the first to
    // go.
    Rec r{fs::file_time_type::min(), 0, p};
    auto t = fs::last_write_time(p / ".used", e2);
    if (!e2) r.time = t;
    std::error_code e3;
    for (fs::directory_iterator f(p, e3); !e3 && f != end; f.increment(e3)) {
      struct stat st;
      if (::lstat(f->path().c_str(), &st) == 0) r.size += static_cast<std::uint64_t>(st.st_size);
    }
    recs.push_back(std::move(r));
  }
  std::uint64_t total = 0;
  for (const auto& r : recs) total += r.size;
  if (total <= limit) return;
  std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.time < b.time; });
  // With the default limits, three folders of 1 GiB pass 2 GiB: the oldest goes, 2 GiB is still
  // above 1.5, the next goes, and the walk stops at 1 GiB. A folder that cannot be removed stays
  // in the total, so the next one is tried.
  for (const auto& r : recs) {
    if (total <= target) break;
    std::error_code e;
    fs::remove_all(r.path, e);
    if (!e) total -= std::min(total, r.size);
  }
}

std::optional<Signature> signature(const fs::path& archive) {
  struct stat st;
  // A time before 1970 is refused because the fields are unsigned.
  if (::stat(archive.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return Signature{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
}

std::string key_for(const fs::path& archive, const Signature& sig) {
  return base::sha256_hex(path_text(archive) + "|" + std::to_string(sig.size) + "|" + std::to_string(sig.mtime));
}

// Index 12 with "ch/p.J-P_EG2" gives "00012.jpeg2": other characters are dropped and letters
// lowered. A leading dot does not start an extension, so ".hidden" gets "img".
std::string file_name(std::size_t index, std::string_view entry_name) {
  std::string num = std::to_string(index);
  if (num.size() < 5) num.insert(0, 5 - num.size(), '0');
  std::string_view last = entry_name;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  std::string ext;
  auto dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && is_valid_utf8(last.substr(dot + 1))) {
    for (char c : last.substr(dot + 1)) {
      if (ext.size() == 5) break;
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
        ext += c;
      else if (c >= 'A' && c <= 'Z')
        ext += static_cast<char>(c - 'A' + 'a');
    }
  }
  if (ext.empty()) ext = "img";
  return num + "." + ext;
}

// The mark is set once per folder and process, so its time tells of the first use in a run.
// Opening with truncation renews the modification time that prune sorts by.
void mark_used(const fs::path& dir) {
  bool first = EXTRACTION_CACHE().marked.with([&](std::set<fs::path>& marked) { return marked.insert(dir).second; });
  if (first) std::ofstream(dir / ".used", std::ios::binary | std::ios::trunc);
}

NameList image_names(const fs::path& archive, const Chapter& chapter) {
  // Taken before the listing, so if the archive changes meanwhile, the list is stored under the
  // old signature and the next call misses. The listing itself runs outside the lock.
  auto sig = signature(archive);
  const std::string key = archive.string();
  auto& names = EXTRACTION_CACHE().names;
  if (sig) {
    NameList hit = names.with([&](auto& map) -> NameList {
      auto it = map.find(key);
      return it != map.end() && it->second.sig == *sig ? it->second.list : nullptr;
    });
    if (hit) return hit;
  }
  auto list = std::make_shared<const std::vector<std::string>>(list_archive_images(chapter.path));
  if (sig)
    names.with([&](auto& map) {
      // Dropping the whole map bounds memory; lists already handed out live on through their
      // shared pointers.
      if (map.size() >= 256) map.clear();
      map[key] = NamesEntry{*sig, list};
    });
  return list;
}

std::optional<fs::path> extracted_dir(const fs::path& archive, const NameList& names, const Chapter& chapter) {
  auto r = root();
  if (!r) return std::nullopt;
  auto sig = signature(archive);
  if (!sig) return std::nullopt;
  fs::path dir = *r / key_for(archive, *sig);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    mark_used(dir);
    return dir;
  }
  // One extraction per folder; a caller that waited finds it done.
  base::KeyedLocks<std::string>::Hold held(EXTRACTION_CACHE().extracting, dir.string());
  // Checked again under the lock, because another caller may have published the folder during the
  // wait.
  if (fs::is_directory(dir, ec)) {
    mark_used(dir);
    return dir;
  }
  fs::path tmp = temporary_for(dir);
  bool success = false;
  if (fs::create_directories(tmp, ec) || (!ec && fs::is_directory(tmp))) {
    FillLock filling(tmp, FillLock::Wait);
    if (filling.held()) {
      auto hook = EXTRACTION_CACHE().extract_hook.with([](const auto& h) { return h; });
      if (hook) hook(tmp);
      std::unordered_map<std::string, std::size_t> index;
      if (names)
        for (std::size_t i = 0; i < names->size(); ++i) index[(*names)[i]] = i;
      bool ok = true;
      std::set<std::size_t> written;
      bool walked = extract_archive_images(chapter.path, [&](const std::string& name, std::string&& bytes) {
        auto it = index.find(name);
        // Entries that are not in the list have no number and are left out.
        if (it == index.end()) return;
        std::ofstream out(tmp / file_name(it->second, name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing first flushes the buffer, so a full disk shows in the stream state tested next.
        out.close();
        if (!out) ok = false;
        written.insert(it->second);
      });
      // Only a folder holding every listed page is published.
      if (walked && ok && written.size() == index.size()) {
        fs::rename(tmp, dir, ec);
        // Another process may have published the same archive first.
        std::error_code e2;
        success = !ec || fs::is_directory(dir, e2);
      }
    }
    // After a rename the temporary name is gone. It still exists after a failure or when another
    // process won, and is then removed.
    if (!success || fs::exists(tmp, ec)) fs::remove_all(tmp, ec);
  }
  if (!success) return std::nullopt;
  mark_used(dir);
  return dir;
}

namespace testing {

// An installed extract hook survives a reset; passing an empty function to set_extract_hook
// removes it.
void reset(std::optional<fs::path> root) {
  auto& c = EXTRACTION_CACHE();
  c.root.with([&](auto& r) { r = std::move(root); });
  c.names.with([](auto& map) { map.clear(); });
  c.marked.with([](auto& marked) { marked.clear(); });
}

std::size_t names_cached() {
  return EXTRACTION_CACHE().names.with([](const auto& map) { return map.size(); });
}

void set_extract_hook(std::function<void(const fs::path&)> hook) {
  EXTRACTION_CACHE().extract_hook.with([&](auto& h) { h = std::move(hook); });
}

}  // namespace testing
}  // namespace archive_cache
}  // namespace varnel::library
