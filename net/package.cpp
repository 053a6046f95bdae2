/*
 * Streams a download to disk while hashing it, unpacks a tar archive in two passes, and swaps a
 * finished folder into place. The check pass turns the archive's headers into a list of members or
 * a refusal. The write pass reads the archive again and acts on that list, using the second
 * reading only for names and file data. Both passes and enclosed_path() share one path normalizer,
 * so they agree on what lies inside the folder. The staging folder belongs to one object, which
 * deletes it unless commit() succeeded.
 */
#include "net/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "base/errno_text.h"
#include "base/sha256.h"

namespace varnel::net {

namespace fs = std::filesystem;

namespace {

struct FileClose {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// `parts` with "." and empty parts dropped and ".." applied; none when it
// climbs above the start.
std::optional<std::vector<std::string>> normalized(std::vector<std::string> start, std::string_view path) {
  // Works on text alone, without touching the disk. From an empty start, "a/./b/../c" goes a, then
  // a b, then a, then a c; "a/../../b" finds nothing left to pop and gives none.
  std::size_t at = 0;
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (start.empty()) return std::nullopt;
      start.pop_back();
    } else if (!part.empty() && part != ".") {
      start.emplace_back(part);
    }
    at = end + 1;
  }
  return start;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// A member's name inside the folder, or none when it is absolute or climbs out.
std::optional<std::vector<std::string>> member_path(std::string_view name) {
  // A NUL is refused because the system calls would end the path there and act on a shorter name
  // than the one checked.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
  return normalized({}, name);
}

std::string reader_text(archive* a) {
  // libarchive may have no message to give, and a std::string must not be built from null.
  const char* s = archive_error_string(a);
  return s ? s : "";
}

Result<Reader> open_reader(const fs::path& archive_path) {
  Reader a(archive_read_new());
  if (!a) return fail("out of memory");
  // Any compression is accepted but only tar inside it; the file is read in blocks of 65536 bytes.
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail(reader_text(a.get()));
  return a;
}

// What the check pass settled about one entry. The write pass takes kind, link target, size and
// mode from here, not from the second reading.
struct Member {
  enum Kind { Dir, File, Symlink, Hardlink } kind;
  std::string path;    // normalized, relative
  std::string target;  // a link's target as stored (symlink) or normalized (hard link)
  std::uint64_t size = 0;
  mode_t perm = 0;
};

// The check pass: every member's header, refusing before anything is written.
std::optional<Refusal> check(archive* a, const UnpackLimits& limits, std::vector<Member>& out) {
  std::uint64_t bytes = 0, members = 0;
  std::set<std::string> links;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so a mere warning passes here and only worse results
    // refuse.
    if (rc < ARCHIVE_WARN) return Refusal{Refused::Unreadable, "", reader_text(a)};
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    auto path = member_path(name);
    if (!path) return Refusal{Refused::Escapes, name, ""};
    // The count rises before the test, so a cap of 2 refuses the third entry. An entry for the
    // folder itself counts too.
    if (limits.max_members && ++members > limits.max_members) return Refusal{Refused::TooMany, name, ""};
    const mode_t mode = archive_entry_mode(e);
    if (mode & (S_ISUID | S_ISGID)) return Refusal{Refused::SetId, name, ""};
    // The mask keeps only the read, write and execute bits; the file type and the sticky bit are
    // dropped.
    Member m{Member::File, joined(*path), "", 0, static_cast<mode_t>(mode & 0777)};
    // Hard links are looked for before the file type, since such an entry can also carry a regular
    // file's type. Its target counts from the archive's root, unlike a symbolic link's.
    if (const char* hard = archive_entry_hardlink(e)) {
      auto target = member_path(hard);
      if (!target || target->empty()) return Refusal{Refused::Escapes, name, ""};
      m.kind = Member::Hardlink;
      m.target = joined(*target);
    } else {
      switch (archive_entry_filetype(e)) {
        case AE_IFREG:
          m.size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
          break;
        case AE_IFDIR:
          m.kind = Member::Dir;
          break;
        case AE_IFLNK: {
          const char* t = archive_entry_symlink(e);
          std::string_view target = t ? t : "";
          // A link in place of the folder itself has no parent to count from, and pop_back() needs
          // a non-empty path.
          if (path->empty()) return Refusal{Refused::Escapes, name, ""};
          path->pop_back();  // a link's target counts from its own folder
          // For a link at "a/b/l" the start is a/b, so "../../c" ends at c and passes, while
          // "../../../c" climbs out and is refused.
          if (target.empty() || target.front() == '/' || !normalized(*path, target))
            return Refusal{Refused::Escapes, name, ""};
          m.kind = Member::Symlink;
          m.target = std::string(target);
          links.insert(m.path);
          break;
        }
        default:
          return Refusal{Refused::Special, name, ""};
      }
    }
    if (m.path.empty()) {
      // A name such as "./" normalizes to nothing. Only a folder may have it, and it is left out
      // of the list, which extract() mirrors by skipping it too.
      if (m.kind != Member::Dir) return Refusal{Refused::Escapes, name, ""};
      continue;  // the folder itself
    }
    // These are the sizes the headers declare; write_file() counts the bytes that really arrive
    // against the same cap.
    bytes += m.size;
    if (limits.max_bytes && bytes > limits.max_bytes) return Refusal{Refused::TooLarge, name, ""};
    out.push_back(std::move(m));
    if (archive_read_data_skip(a) < ARCHIVE_WARN) return Refusal{Refused::Unreadable, name, reader_text(a)};
  }
  // Nothing is written through a link, whichever comes first in the archive.
  auto through_link = [&links](const std::string& path) {
    // Tests each folder above the path: for "a/b/c" that is "a" and "a/b". The full path is left
    // out, so a link's own entry does not refuse itself.
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (links.count(path.substr(0, slash))) return true;
    return false;
  };
  // This waits until all headers are read, because a link can follow the members beneath it. A
  // hard link may not point at a symbolic link either.
  for (const auto& m : out)
    if (through_link(m.path) || (m.kind == Member::Hardlink && (through_link(m.target) || links.count(m.target))))
      return Refusal{Refused::Escapes, m.path, ""};
  return std::nullopt;
}

// Makes room for a new entry at `p`: folders above it, and no file, link
// or other non-folder left in its place.
Result<void> prepare(const fs::path& p) {
  std::error_code ec;
  // An archive need not list a folder before the files in it, so missing parents are made here.
  fs::create_directories(p.parent_path(), ec);
  if (ec) return fail(ec.message());
  struct stat st {};
  // lstat() looks at a link itself, so the link is removed and not what it points to. A folder
  // stays, and the caller's attempt to create the entry then fails.
  if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(p.c_str()) != 0)
    return fail(base::errno_text(errno));
  return {};
}

std::optional<Refusal> write_file(archive* a, const fs::path& p, const Member& m, std::uint64_t& written,
                                  const UnpackLimits& limits) {
  auto failed = [&m](std::string why) { return Refusal{Refused::Unreadable, m.path, std::move(why)}; };
  if (auto r = prepare(p); !r) return failed(r.error());
  // O_EXCL insists on a new file, so nothing already at the path is written into. The owner can
  // read and write it whatever the archive's mode says.
  Fd out{::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m.perm | S_IRUSR | S_IWUSR)};
  if (out.fd < 0) return failed(base::errno_text(errno));
  for (;;) {
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return failed(reader_text(a));
    // `written` runs across all files of the archive, so the cap holds for their sum and is tested
    // before the block reaches the disk.
    written += size;
    if (limits.max_bytes && written > limits.max_bytes) return Refusal{Refused::TooLarge, m.path, ""};
    const char* at = static_cast<const char*>(buf);
    for (std::size_t left = size; left > 0;) {
      // Blocks carry their own offset, so gaps in a sparse file stay holes. A short write moves
      // pointer and offset on together.
      ssize_t n = ::pwrite(out.fd, at, left, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(base::errno_text(errno));
      at += n;
      offset += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // A hole at the end of a sparse file brings no data block, so the length is set from the
  // declared size.
  if (::ftruncate(out.fd, static_cast<off_t>(m.size)) != 0) return failed(base::errno_text(errno));
  return std::nullopt;
}

// The write pass, over the members the check accepted, in archive order.
std::optional<Refusal> extract(archive* a, const fs::path& dest, const std::vector<Member>& members,
                               const UnpackLimits& limits) {
  std::uint64_t written = 0;
  std::size_t next = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return Refusal{Refused::Unreadable, "", reader_text(a)};
    const char* raw = archive_entry_pathname(e);
    auto path = member_path(raw ? raw : "");
    if (!path || path->empty()) continue;  // the folder itself
    // The file is opened anew for this pass, so each name must match the checked list in order; a
    // mismatch stops before that member is written.
    if (next >= members.size() || members[next].path != joined(*path))
      return Refusal{Refused::Unreadable, raw ? raw : "", "the archive changed while it was read"};
    const Member& m = members[next++];
    const fs::path p = dest / m.path;
    std::error_code ec;
    switch (m.kind) {
      case Member::Dir:
        // The folder's stored mode is not applied, so a read-only folder cannot block the members
        // that go into it.
        fs::create_directories(p, ec);
        if (ec) return Refusal{Refused::Unreadable, m.path, ec.message()};
        break;
      case Member::File:
        if (auto r = write_file(a, p, m, written, limits)) return r;
        break;
      case Member::Symlink:
        if (auto r = prepare(p); !r) return Refusal{Refused::Unreadable, m.path, r.error()};
        if (::symlink(m.target.c_str(), p.c_str()) != 0)
          return Refusal{Refused::Unreadable, m.path, base::errno_text(errno)};
        break;
      case Member::Hardlink:
        if (auto r = prepare(p); !r) return Refusal{Refused::Unreadable, m.path, r.error()};
        // The target must have been unpacked already, or the call fails and the unpack is refused
        // as unreadable.
        if (::linkat(AT_FDCWD, (dest / m.target).c_str(), AT_FDCWD, p.c_str(), 0) != 0)
          return Refusal{Refused::Unreadable, m.path, base::errno_text(errno)};
        break;
    }
  }
  return std::nullopt;
}

std::string unpack_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t(1) << 20, kGiB = std::uint64_t(1) << 30;
  // Whole GiB print as such and the rest as MiB rounded up: 2^31 bytes give "2 GiB", 1.5 GiB gives
  // "1536 MiB", and one byte gives "1 MiB".
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

}  // namespace

std::optional<fs::path> enclosed_path(std::string_view name) {
  auto parts = member_path(name);
  if (!parts) return std::nullopt;
  fs::path out;
  for (const auto& p : *parts) out /= p;
  return out;
}

Result<Fetched> download(HttpClient& client, const Download& d) {
  std::unique_ptr<std::FILE, FileClose> out;
  std::optional<std::string> write_error;
  bool too_large = false, refused_status = false;
  std::uint64_t total = 0;
  base::Sha256 md;
  Fetched got;
  ClientRequest req;
  req.url = d.url;
  req.on_head = [&](const Reply& head) {
    got.status = head.status;
    // A refused status is no failure: the caller gets it in `status` with no bytes and no hash,
    // and the file is not opened.
    if (d.success_only && (head.status < 200 || head.status > 299)) {
      refused_status = true;
      return false;
    }
    // A missing or unreadable length parses as 0, which passes the cap here and leaves the limit
    // to the count in on_chunk.
    total = std::strtoull(head.header("content-length").c_str(), nullptr, 10);
    if (d.max_bytes && total > d.max_bytes) {
      too_large = true;
      return false;
    }
    // Opened only once the head is accepted, so a reply refused before this leaves an existing
    // file untouched.
    out.reset(std::fopen(d.file.c_str(), "wbe"));
    if (!out) {
      write_error = base::errno_text(errno);
      return false;
    }
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    // The length header may be absent or too low, so real bytes are counted. With a cap of 100 and
    // 90 received, a chunk of 11 is refused unwritten.
    if (d.max_bytes && got.bytes + chunk.size() > d.max_bytes) {
      too_large = true;
      return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      write_error = base::errno_text(errno);
      return false;
    }
    md.update(chunk);
    got.bytes += chunk.size();
    if (d.progress) d.progress(got.bytes, total);
    return true;
  };
  auto r = client.send(req);
  // The callbacks' own reasons come first, since a transfer they stopped should report why and not
  // whatever the client makes of the stop.
  if (write_error) return fail(d.write_failed.empty() ? *write_error : d.write_failed);
  if (too_large) return fail(d.too_large);
  if (refused_status) return got;
  if (auto* e = std::get_if<Error>(&r)) return fail(e->message);
  if (!out) return fail("The download ended before it began.");
  // Buffered bytes may reach the disk only now, so a full disk can first show here. release()
  // keeps the deleter from closing the file a second time.
  if (std::fclose(out.release()) != 0) return fail(d.write_failed.empty() ? base::errno_text(errno) : d.write_failed);
  got.sha256 = md.hex();
  return got;
}

std::optional<Refusal> unpack_tar(const fs::path& archive_path, const fs::path& dest, const UnpackLimits& limits) {
  std::vector<Member> members;
  {
    // A reader only moves forward, so each pass opens its own; the inner block frees the first
    // before the second starts.
    auto a = open_reader(archive_path);
    if (!a) return Refusal{Refused::Unreadable, "", a.error()};
    if (auto r = check(a->get(), limits, members)) return r;
  }
  auto a = open_reader(archive_path);
  if (!a) return Refusal{Refused::Unreadable, "", a.error()};
  return extract(a->get(), dest, members, limits);
}

// `limits` must be those the unpack ran with, since the caps are quoted in the sentence. `detail`
// appears only for an unreadable archive.
std::string refusal_text(const Refusal& r, std::string_view what, const UnpackLimits& limits) {
  const std::string w(what);
  const std::string member = r.member.empty() ? "" : " (" + r.member + ")";
  switch (r.kind) {
    case Refused::Escapes:
      return w + " has a file or link that leads outside its folder" + member + ", so it wasn't installed.";
    case Refused::Special:
      return w + " has a device or pipe file" + member + ", so it wasn't installed.";
    case Refused::SetId:
      return w + " has a setuid or setgid file" + member + ", so it wasn't installed.";
    case Refused::TooLarge:
      return w + " unpacks to more than " + unpack_size_text(limits.max_bytes) + ", so it wasn't installed.";
    case Refused::TooMany:
      return w + " holds more than " + std::to_string(limits.max_members) + " files, so it wasn't installed.";
    case Refused::Unreadable:
      break;
  }
  return w + " couldn't be unpacked" + (r.detail.empty() ? "" : " (" + r.detail + ")") + ".";
}

Result<Staging> Staging::make(fs::path dir) {
  std::error_code ec;
  // A `dir` that does not exist is no error here, so a first install and leftovers of an earlier
  // one take the same path.
  fs::remove_all(dir, ec);
  if (ec) return fail(ec.message());
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return Staging(std::move(dir));
}

Staging::~Staging() {
  if (committed_ || dir_.empty()) return;
  std::error_code ec;
  // The error_code form does not throw on a file system error, which a destructor must not let
  // out; a failed removal is ignored.
  fs::remove_all(dir_, ec);
}

Staging::Staging(Staging&& other) noexcept : dir_(std::move(other.dir_)), committed_(other.committed_) {
  // The source is emptied and marked committed, so its destructor cannot delete the folder the new
  // object now owns.
  other.dir_.clear();
  other.committed_ = true;
}

Result<void> Staging::commit(const fs::path& target) {
  std::error_code ec;
  // A folder cannot be renamed over a non-empty one, so the target goes first.
  fs::remove_all(target, ec);
  if (ec) return fail(ec.message());
  fs::rename(dir_, target, ec);
  if (ec) return fail(ec.message());
  // Set only after the rename worked, so a failed commit still has the destructor remove the
  // staging folder.
  committed_ = true;
  return {};
}

}  // namespace varnel::net
