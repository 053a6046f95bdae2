/*
 * Lends out opened ZIP archives and keeps returned ones for the next borrower. borrow() takes a
 * matching OpenZip out of the waiting list or opens the file, and the Lease destructor puts it
 * back at the front. A reader is therefore either in the list or owned by one lease, never both,
 * and the mutex guards only the list. Archives are opened and closed outside the lock.
 */
#include "library/pages/open_archives.h"

#include <sys/stat.h>

#include <list>
#include <string>

#include "base/mutex.h"

namespace varnel::library::open_archives {

namespace {

// What tells one state of a file from another; a difference in a single field makes a waiting
// reader stale.
struct Signature {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const Signature&) const = default;
};

std::optional<Signature> signature_of(const std::filesystem::path& path) {
  struct stat st;
  // stat follows symbolic links, so the signature is that of the target and changes when the link
  // is pointed at another file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Signature{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace

struct OpenZip {
  std::string path;
  Signature signature;
  archive::ZipReader zip;
  std::vector<archive::ZipFileEntry> entries;
};

namespace {

struct Cache {
  base::Mutex mu;
  std::list<std::unique_ptr<OpenZip>> waiting GUARDED_BY(mu);  // most recently returned first
};

Cache& cache() {
  static Cache* c = new Cache;  // readers may be returned during exit
  return *c;
}

}  // namespace

Lease::Lease(std::unique_ptr<OpenZip> open) : open_(std::move(open)) {}
Lease::Lease(Lease&& o) noexcept : open_(std::move(o.open_)) {}

Lease::~Lease() {
  // A moved-from lease holds null and has nothing to return.
  if (!open_) return;
  std::unique_ptr<OpenZip> leaving;
  Cache& c = cache();
  base::MutexLock lock(c.mu);
  c.waiting.push_front(std::move(open_));
  // The ninth reader to come back pushes out the one at the far end, which has waited longest.
  if (c.waiting.size() > kCapacity) {
    leaving = std::move(c.waiting.back());
    c.waiting.pop_back();
    lock.unlock();  // closing reaches the file system
  }
}

const archive::ZipReader& Lease::zip() const { return open_->zip; }
const std::vector<archive::ZipFileEntry>& Lease::entries() const { return open_->entries; }

std::optional<Lease> borrow(const std::filesystem::path& path) {
  // Taken before the archive is opened: if the file is replaced in between, the stored signature
  // is the older one, and the next borrow sees a mismatch and opens again.
  auto signature = signature_of(path);
  if (!signature) return std::nullopt;
  std::string key = path.string();
  // Declared outside the locked block, so outdated readers are closed after the mutex is released.
  std::list<std::unique_ptr<OpenZip>> stale;
  {
    Cache& c = cache();
    base::MutexLock lock(c.mu);
    for (auto it = c.waiting.begin(); it != c.waiting.end();) {
      if ((*it)->path != key) {
        ++it;
        continue;
      }
      if ((*it)->signature == *signature) {
        std::unique_ptr<OpenZip> found = std::move(*it);
        c.waiting.erase(it);
        lock.unlock();
        return Lease(std::move(found));
      }
      // splice moves the node into the other list, and the iterator goes with it, so the successor
      // has to be fetched first.
      auto next = std::next(it);
      stale.splice(stale.end(), c.waiting, it);
      it = next;
    }
  }
  auto zip = archive::ZipReader::open(path);
  if (!zip) return std::nullopt;
  auto entries = archive::zip_file_entries(*zip);
  return Lease(std::unique_ptr<OpenZip>(new OpenZip{std::move(key), *signature, std::move(*zip), std::move(entries)}));
}

std::size_t cached() {
  Cache& c = cache();
  base::MutexLock lock(c.mu);
  return c.waiting.size();
}

void clear() {
  // Declared before the lock and so destroyed after it: the readers close with the mutex already
  // free.
  std::list<std::unique_ptr<OpenZip>> leaving;
  Cache& c = cache();
  base::MutexLock lock(c.mu);
  leaving.swap(c.waiting);
}

}  // namespace varnel::library::open_archives
