/*
 * Renames, moves and copies series folders, reports free space and writes a series' metadata file.
 * Move and copy share prepare_target, which validates the source, refuses a destination inside it
 * and creates the destination folder; each then checks for itself whether the target name is
 * taken. A move tries a plain rename first and uses the recursive copy only across file systems.
 * Failures come back as a fixed message for a refused request or as the system's text for a failed
 * call.
 */
#include "tools/organize/flow_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errno_text.h"
#include "base/utf8.h"
#include "library/util/path_text.h"

namespace varnel::organize {

namespace fs = std::filesystem;

namespace {

// Messages for requests refused by the checks below; errors from system calls go through sys_fail
// instead.
constexpr const char* kNoFolder = "La carpeta no existe.";
constexpr const char* kBadName = "Nombre de carpeta inválido.";
constexpr const char* kNoParent = "La carpeta no tiene carpeta padre.";
constexpr const char* kNameTaken = "Ya existe una carpeta con ese nombre.";
constexpr const char* kBadSource = "Ruta de origen inválida.";
constexpr const char* kDestTaken = "El destino ya contiene una carpeta con ese nombre.";
constexpr const char* kDestInside = "El destino está dentro de la carpeta de origen.";
constexpr const char* kNoSeries = "La carpeta de la serie no existe.";

// One overload for errno from POSIX calls, one for std::filesystem errors.
Failure sys_fail(int e) { return fail(base::errno_text(e)); }
Failure sys_fail(const std::error_code& ec) { return fail(ec.message()); }

// Anything of that name, links followed, as the existence tests ask.
bool has_entry(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// `text` without trailing separators and "." components, so its parent and
// last component are those of the folder it names.
fs::path trimmed_path(std::string text) {
  // Loops because removing one ending can expose another: "/a/b/./" becomes "/a/b/." and then
  // "/a/b". The size tests keep a lone "/" intact.
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
      text.resize(text.size() - 2);
      if (text.empty()) text = "/";
      continue;
    }
    return fs::path(text);
  }
}

// The last component when it names an entry (not "..", ".", or the root).
std::optional<fs::path> last_component(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string lexical_text(const fs::path& p) { return library::path_text(p); }

// True when `dest_dir` is `source` or lies below it, both resolved through
// their links; a folder that does not exist yet resolves through its nearest
// existing parent.
bool inside_source(const fs::path& source, const fs::path& dest_dir) {
  std::error_code ec;
  fs::path s = fs::canonical(source, ec);
  if (ec) return false;
  fs::path d = fs::weakly_canonical(dest_dir, ec);
  if (ec) return false;
  auto di = d.begin();
  // Compares whole components, not text, so "/a/bc" is not taken to be inside "/a/b". Empty
  // components, as a trailing separator leaves, are skipped on both sides. Reaching the end means
  // every part of the source matched.
  for (const auto& part : s) {
    if (part.empty()) continue;
    while (di != d.end() && di->empty()) ++di;
    if (di == d.end() || *di != part) return false;
    ++di;
  }
  return true;
}

// The checks that come before anything is created, then the destination
// folder itself. Answers the target path.
Result<fs::path> prepare_target(const std::string& path, const std::string& dest_dir) {
  if (!has_entry(path)) return fail(kNoFolder);
  const fs::path source = trimmed_path(path);
  auto name = last_component(source);
  if (!name) return fail(kBadSource);
  // Must precede create_directories, or a refused request would leave new folders inside the
  // source. Without it a recursive copy could descend into its own output.
  if (inside_source(source, dest_dir)) return fail(kDestInside);
  std::error_code ec;
  fs::create_directories(dest_dir, ec);
  if (ec) return sys_fail(ec);
  return fs::path(dest_dir) / *name;
}

// Owns one descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and answers the errno of a failed close, else 0.
  int close() {
    int e = ::close(fd_) == 0 ? 0 : errno;
    // Forgotten even when the close failed: the number may already belong to another open file,
    // and the destructor must not close it again.
    fd_ = -1;
    return e;
  }

 private:
  int fd_;
};

// Copies the bytes in the kernel where it can, else through a buffer.
int copy_bytes(int in, int out) {
  bool kernel = true;
  std::vector<char> buf;
  for (;;) {
    if (kernel) {
      // Null offsets make the call use and advance both descriptors' own positions, so the
      // fallback below continues exactly where the kernel copy stopped. Each call asks for up to 1
      // GiB and may copy less.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These errors mean that the kernel cannot do this copy for this pair of files, so the loop
      // switches to the 1 MiB buffer for good. Anything else, such as a full disk, is a real
      // failure.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) return errno;
      kernel = false;
      buf.resize(std::size_t{1} << 20);
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the buffer; the rest is offered again until all n bytes are
    // out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

// One file with its permission bits, written and closed; answers an errno.
int copy_one_file(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  // The open follows links, so a link to a file is copied as that file's content, while a link to
  // a folder stops here.
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return errno;
  if (int e = copy_bytes(in.get(), out.get())) return e;
  // The mode given to open is reduced by the umask, while fchmod is not: under umask 022 a 0755
  // source is created as 0644 and becomes 0755 here.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
  // Closed explicitly because some file systems report a failed write only at close, and the
  // destructor would drop that error.
  return out.close();
}

}  // namespace

// Copies a tree depth first and stops at the first error, leaving what was already copied for the
// caller to deal with. An existing destination folder is merged into, so callers check for a taken
// name beforehand.
Result<void> copy_dir_all(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return sys_fail(ec);
  fs::directory_iterator it(from, ec);
  if (ec) return sys_fail(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return sys_fail(ec);
    const fs::path src = it->path();
    const fs::path dst = to / src.filename();
    // Looks at the entry itself, not at a link's target, so the recursion never follows a linked
    // folder and cannot loop through one.
    auto type = it->symlink_status(ec).type();
    if (ec) return sys_fail(ec);
    if (type == fs::file_type::directory) {
      if (auto r = copy_dir_all(src, dst); !r) return r;
    } else if (int e = copy_one_file(src, dst)) {
      return sys_fail(e);
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop without
  // running the check inside it; the error is caught here.
  if (ec) return sys_fail(ec);
  return {};
}

// Renames a folder within its parent. The new name is trimmed first, and it must be a single
// component, so either kind of slash is refused.
Result<std::string> flow_rename_path_blocking(const std::string& path, const std::string& new_name) {
  if (!has_entry(path)) return fail(kNoFolder);
  const std::string name(base::trim_white_space(new_name));
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return fail(kBadName);
  const fs::path source = trimmed_path(path);
  if (source.relative_path().empty()) return fail(kNoParent);
  const fs::path target = source.parent_path() / name;
  // Comes before the taken-name test, since a folder renamed to its own name would otherwise be
  // found to exist and be refused.
  if (target == source) return path;
  if (has_entry(target)) return fail(kNameTaken);
  if (::rename(path.c_str(), target.c_str()) != 0) return sys_fail(errno);
  return lexical_text(target);
}

Result<std::string> flow_move_path_blocking(const std::string& path, const std::string& dest_dir) {
  auto target = prepare_target(path, dest_dir);
  if (!target) return fail(target.error());
  // Moving "/a/b" into "/a" gives the target "/a/b" again; that counts as done, and has to be
  // caught before the taken-name test.
  if (*target == trimmed_path(path)) return path;
  if (has_entry(*target)) return fail(kDestTaken);
  if (::rename(path.c_str(), target->c_str()) == 0) return lexical_text(*target);
  // Only a rename across file systems falls back to copy and remove.
  if (errno != EXDEV) return sys_fail(errno);
  if (auto r = copy_dir_all(path, *target); !r) {
    std::error_code ec;
    // The target did not exist before the copy, so this clears only the partial copy; the source
    // is still complete.
    fs::remove_all(*target, ec);
    return fail(r.error());
  }
  std::error_code ec;
  // Reached only after the whole tree was copied. If the removal fails the call reports an error,
  // although the copy is in place.
  fs::remove_all(path, ec);
  if (ec) return sys_fail(ec);
  return lexical_text(*target);
}

Result<std::string> flow_copy_path_blocking(const std::string& path, const std::string& dest_dir) {
  auto target = prepare_target(path, dest_dir);
  if (!target) return fail(target.error());
  // Copying a folder into its own parent also ends here, because the target is then the source
  // itself.
  if (has_entry(*target)) return fail(kDestTaken);
  if (auto r = copy_dir_all(path, *target); !r) return fail(r.error());
  return lexical_text(*target);
}

Result<std::uint64_t> flow_free_space_blocking(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return sys_fail(errno);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes. Both are widened first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// Replaces metadata.json in an existing series folder with the given text; empty text leaves an
// empty file.
Result<void> flow_write_metadata_blocking(const std::string& series_path, const std::string& json_text) {
  std::error_code ec;
  if (!fs::is_directory(series_path, ec)) return fail(kNoSeries);
  const fs::path file = fs::path(series_path) / "metadata.json";
  Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return sys_fail(errno);
  for (std::size_t done = 0; done < json_text.size();) {
    ssize_t w = ::write(out.get(), json_text.data() + done, json_text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sys_fail(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  // As in copy_one_file, success is reported only after the close itself has succeeded.
  if (int e = out.close()) return sys_fail(e);
  return {};
}

}  // namespace varnel::organize
