#include "library/archive/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errno_text.h"
#include "base/little_endian.h"
#include "base/mutex.h"
#include "base/utf8.h"
#include "library/pages/archive.h"
#include "library/util/zip_directory.h"

namespace varnel::library::archive {
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTime = 0;       // 00:00:00
constexpr std::uint32_t kDosFolder = 0x10;
constexpr std::uint16_t kMadeBy = 63;  // MS-DOS (high byte 0), format 6.3
constexpr std::size_t kFlushAt = 1 << 20;
constexpr std::size_t kCopyBuffer = 1 << 20;
// Written-back steps: a file that grows past one is written back behind
// the writer, a step at a time.
constexpr std::uint64_t kWriteBehindStep = 8 << 20;
constexpr int kDeflateLevel = 6;  // zlib's default
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax16 = 0xFFFF;
// Deflate can grow its input by 5 bytes a 16 KiB block plus 6: a larger
// entry may pass 4 GiB and gets its large-file field before it is written.
constexpr std::uint64_t kDeflateMayPass32 = 4293656963u;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
// What a raw copy keeps of its source's flags: encryption, the compression
// options and the patched-data bit. The UTF-8 bit follows the new name.
constexpr std::uint16_t kRawFlagsKept = 0x0001 | 0x0006 | 0x0010 | 0x0020 | 0x0040;

void put(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}
void u16(std::string& s, std::uint64_t v) { put(s, v, 2); }
void u32(std::string& s, std::uint64_t v) { put(s, v, 4); }
void u64(std::string& s, std::uint64_t v) { put(s, v, 8); }

std::string write_error(int e) { return "Write error: " + base::errno_text(e); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One entry's header fields, for its local header and its central one: the
// fields the directory reader gives back, and the version needed.
struct Header : library::ZipDirEntry {
  std::uint16_t version = 10;
  bool local_zip64 = false;  // the local header carries both sizes in a large-file field

  Header() {
    made_by = kMadeBy;
    dos_time = kDosTime;
    dos_date = kDosDate;
  }

  bool sizes_need_zip64() const { return size >= kMax32 || compressed_size >= kMax32; }

  std::string local() const {
    std::string s;
    u32(s, 0x04034b50);
    u16(s, version);
    u16(s, flags);
    u16(s, method);
    u16(s, dos_time);
    u16(s, dos_date);
    u32(s, crc);
    const bool wide = sizes_need_zip64();
    u32(s, wide ? kMax32 : compressed_size);
    u32(s, wide ? kMax32 : size);
    u16(s, name.size());
    u16(s, local_zip64 ? 20 : 0);
    s += name;
    if (local_zip64) {
      u16(s, 1);
      u16(s, 16);
      u64(s, size);
      u64(s, compressed_size);
    }
    return s;
  }

  // Returns whether the entry needed a large-file field.
  bool central(std::string& s) const {
    std::string extra;
    if (size >= kMax32) u64(extra, size);
    if (compressed_size >= kMax32) u64(extra, compressed_size);
    if (local_header_offset >= kMax32) u64(extra, local_header_offset);
    const bool zip64 = !extra.empty();
    if (zip64) extra = std::string("\x01\x00", 2) + static_cast<char>(extra.size()) + '\0' + extra;
    u32(s, 0x02014b50);
    u16(s, made_by);
    u16(s, zip64 ? std::max<std::uint16_t>(version, 45) : version);
    u16(s, flags);
    u16(s, method);
    u16(s, dos_time);
    u16(s, dos_date);
    u32(s, crc);
    u32(s, std::min(compressed_size, kMax32));
    u32(s, std::min(size, kMax32));
    u16(s, name.size());
    u16(s, extra.size());
    u16(s, 0);  // comment
    u16(s, 0);  // disk
    u16(s, internal_attributes);
    u32(s, external_attributes);
    u32(s, std::min(local_header_offset, kMax32));
    s += name;
    s += extra;
    return zip64;
  }
};

// The version a reader needs, as the header fields ask.
std::uint16_t version_for(const Header& h) {
  if (h.local_zip64 || h.sizes_need_zip64()) return 45;
  if (h.method == 8 || (h.flags & 1)) return 20;
  if (!h.name.empty() && h.name.back() == '/') return 20;
  return 10;
}

bool pwrite_all(int fd, const char* data, std::size_t len, std::uint64_t at, std::string& why) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = write_error(n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Starts the write-back of what the writer has written, on a thread of
// its own. An archive is put in place by a rename over the old one, and
// ext4 then writes back everything still unallocated before the rename
// returns; started early, that work runs beside the writing instead.
// Nothing waits for the disk.
class WriteBehind {
 public:
  ~WriteBehind() { stop(); }

  // Only for a file that will replace another: a new file would pay for
  // disk traffic that nothing waits on.
  bool on = false;

  // The file holds its bytes up to `end`.
  void reached(int fd, std::uint64_t end) {
    if (!on || end < told_ + kWriteBehindStep) return;
    told_ = end;
    base::MutexLock lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this, fd] { run(fd); });
    end_ = end;
    wake_.notify_one();
  }
  // Returns once the thread is gone; the file may close after it.
  void stop() {
    {
      base::MutexLock lock(mu_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(int fd) {
    std::uint64_t started = 0;
    base::MutexLock lock(mu_);
    for (;;) {
      while (!stopping_ && end_ == started) wake_.wait(lock);
      if (stopping_) return;
      const std::uint64_t end = end_;
      lock.unlock();
      ::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(end - started), SYNC_FILE_RANGE_WRITE);
      started = end;
      lock.lock();
    }
  }

  std::uint64_t told_ = 0;  // the writer's side
  base::Mutex mu_;
  base::CondVar wake_;
  std::uint64_t end_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// The output file: small writes gathered and written in large pieces.
struct Out {
  int fd = -1;
  std::uint64_t pos = 0;  // where the buffer starts in the file
  std::string buf;
  std::string why;
  bool kernel_copy = true;  // until copy_file_range is refused between the two files
  std::string copy_buf;     // for copies that do not go through the kernel
  WriteBehind behind;

  ~Out() { close(); }
  // 0, or the system's error number.
  int close() {
    behind.stop();
    if (fd < 0) return 0;
    return ::close(std::exchange(fd, -1)) == 0 ? 0 : errno;
  }
  std::uint64_t tell() const { return pos + buf.size(); }

  bool flush() {
    if (!pwrite_all(fd, buf.data(), buf.size(), pos, why)) return false;
    pos += buf.size();
    buf.clear();
    behind.reached(fd, pos);
    return true;
  }
  bool append(std::string_view data) {
    if (data.size() >= kFlushAt) {
      if (!flush() || !pwrite_all(fd, data.data(), data.size(), pos, why)) return false;
      pos += data.size();
      behind.reached(fd, pos);
      return true;
    }
    buf.append(data);
    return buf.size() < kFlushAt || flush();
  }
  // Writes `data` over what was written at `at`.
  bool overwrite(std::uint64_t at, std::string_view data) {
    if (at >= pos) {
      buf.replace(static_cast<std::size_t>(at - pos), data.size(), data);
      return true;
    }
    if (!flush()) return false;
    return pwrite_all(fd, data.data(), data.size(), at, why);
  }
};

// Copies `len` bytes of `in` from `from` to the end of `out`; "" when done,
// "cut short" when `in` ends first, else the failure. The kernel copies when
// both ranges lie alike within their pages, so it moves whole pages (and a
// file system that shares blocks may share them). Otherwise, and between
// file systems that refuse, the bytes pass through one large buffer: the
// kernel would write each source page as two pieces, which costs more than
// the extra copy.
std::string copy_range(int in, std::uint64_t from, Out& out, std::uint64_t len) {
  if (!out.flush()) return out.why;
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t at_in = from, at_out = out.pos, left = len;
  bool kernel = out.kernel_copy && (at_out - at_in) % page == 0;
  while (kernel && left > 0) {
    auto off_in = static_cast<off_t>(at_in), off_out = static_cast<off_t>(at_out);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWriteBehindStep));
    ssize_t n = ::copy_file_range(in, &off_in, out.fd, &off_out, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)) {
      out.kernel_copy = kernel = false;
      break;
    }
    if (n < 0) return write_error(errno);
    if (n == 0) return "cut short";
    at_in += static_cast<std::uint64_t>(n);
    at_out += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
    out.behind.reached(out.fd, at_out);
  }
  if (left > 0) out.copy_buf.resize(kCopyBuffer);
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBuffer));
    ssize_t n = ::pread(in, out.copy_buf.data(), want, static_cast<off_t>(at_in));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "Read error: " + base::errno_text(errno);
    if (n == 0) return "cut short";
    std::string why;
    if (!pwrite_all(out.fd, out.copy_buf.data(), static_cast<std::size_t>(n), at_out, why)) return why;
    at_in += static_cast<std::uint64_t>(n);
    at_out += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
    out.behind.reached(out.fd, at_out);
  }
  out.pos += len;
  return {};
}

// A source archive of raw copies: its own file and central directory.
struct RawSource {
  int fd = -1;
  library::ZipDirectory dir;
  ~RawSource() {
    if (fd >= 0) ::close(fd);
  }
};

std::string damaged(std::string_view what) { return "The archive is damaged: " + std::string(what); }

}  // namespace

// An entry's bytes made ready off the writer's thread: CRC and, for a
// deflated entry, the whole Deflate stream.
struct Packed {
  std::string bytes;  // stored bytes, or the Deflate stream
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string why;  // set on failure
};

// Entries up to this size are deflated on the pool, whole in memory; a
// larger one streams through the writer's own thread.
constexpr std::uint64_t kPackedLimit = 64ull << 20;

Packed pack(std::string bytes, bool deflate) {
  Packed p;
  p.size = bytes.size();
  uLong crc = crc32_z(0, nullptr, 0);
  p.crc = static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
  if (!deflate) {
    p.bytes = std::move(bytes);
    return p;
  }
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    p.why = "Compression error: zlib could not start";
    return p;
  }
  p.bytes.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(p.bytes.data());
  z.avail_out = static_cast<uInt>(p.bytes.size());
  const int rc = ::deflate(&z, Z_FINISH);
  p.bytes.resize(p.bytes.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) p.why = "Compression error: zlib failed";
  return p;
}

struct ZipWriter::State {
  struct Pending {
    enum class Kind { Bytes, Folder, Raw } kind = Kind::Bytes;
    std::string name;
    Fill fill;
    bool deflate = false;
    Written written;
    const RawSource* source = nullptr;
    std::uint64_t index = 0;
  };

  Out out;
  unsigned threads = 0;
  std::vector<Pending> pending;
  std::unordered_set<std::string> names;
  std::map<const library::archive::ZipReader*, std::unique_ptr<RawSource>> sources;
  std::vector<Header> written;
  std::size_t reported = 0;

  // Entries before `upto` are completely written.
  void mark_written(std::size_t upto) {
    for (; reported < upto && reported < pending.size(); ++reported)
      if (pending[reported].written) pending[reported].written();
  }

  Result<void> add_name(std::string_view name) {
    if (name.empty() || name.size() > kMax16 || !base::is_valid_utf8(name)) return fail("Invalid argument");
    if (!names.emplace(name).second) return fail("File already exists");
    return {};
  }

  Result<void> write_bytes(const Pending& p);
  Result<void> write_packed(const Pending& p, Packed packed);
  Result<void> write_raw(const Pending& p);
  Result<void> write_directory();
};

namespace {

Header new_header(std::string_view name) {
  Header h;
  h.name = name;
  if (!is_ascii(name)) h.flags |= kFlagUtf8;
  return h;
}

std::uint32_t crc_of(std::string_view bytes) {
  uLong crc = crc32_z(0, nullptr, 0);
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

}  // namespace

Result<void> ZipWriter::State::write_bytes(const Pending& p) {
  Header h = new_header(p.name);
  h.local_header_offset = out.tell();
  std::string bytes;
  if (p.kind == Pending::Kind::Folder) {
    h.external_attributes = kDosFolder;
  } else {
    auto got = p.fill();
    if (!got) return fail(got.error());
    bytes = std::move(got.value());
    h.size = bytes.size();
    h.crc = crc_of(bytes);
  }
  if (!p.deflate) {
    h.compressed_size = h.size;
    h.local_zip64 = h.sizes_need_zip64();
    h.version = version_for(h);
    if (!out.append(h.local()) || !out.append(bytes)) return fail(out.why);
    written.push_back(std::move(h));
    return {};
  }

  h.method = 8;
  h.local_zip64 = h.size > kDeflateMayPass32;
  h.version = version_for(h);
  const std::string first = h.local();
  if (!out.append(first)) return fail(out.why);
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("Compression error: zlib could not start");
  z.next_in = reinterpret_cast<Bytef*>(bytes.data());
  std::uint64_t in_left = bytes.size();
  const std::uint64_t data_at = out.tell();
  std::string chunk(256 << 10, '\0');
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const auto take = static_cast<uInt>(std::min<std::uint64_t>(in_left, 1u << 30));
    z.avail_in = take;
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = deflate(&z, in_left == take ? Z_FINISH : Z_NO_FLUSH);
    in_left -= take - z.avail_in;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      return fail("Compression error: zlib failed");
    }
    if (!out.append(std::string_view(chunk.data(), chunk.size() - z.avail_out))) {
      deflateEnd(&z);
      return fail(out.why);
    }
  }
  deflateEnd(&z);
  h.compressed_size = out.tell() - data_at;
  // The sizes are known now: the local header is written again with them.
  if (h.sizes_need_zip64() && !h.local_zip64) return fail("Internal error: the entry outgrew its header");
  if (!out.overwrite(h.local_header_offset, h.local())) return fail(out.why);
  written.push_back(std::move(h));
  return {};
}

Result<void> ZipWriter::State::write_packed(const Pending& p, Packed packed) {
  if (!packed.why.empty()) return fail(packed.why);
  Header h = new_header(p.name);
  h.local_header_offset = out.tell();
  h.size = packed.size;
  h.crc = packed.crc;
  h.compressed_size = packed.bytes.size();
  if (p.deflate) {
    // The same header as a streamed entry's, written once with its sizes.
    h.method = 8;
    h.local_zip64 = h.size > kDeflateMayPass32;
  } else {
    h.local_zip64 = h.sizes_need_zip64();
  }
  h.version = version_for(h);
  if (!out.append(h.local()) || !out.append(packed.bytes)) return fail(out.why);
  written.push_back(std::move(h));
  return {};
}

Result<void> ZipWriter::State::write_raw(const Pending& p) {
  const library::ZipDirEntry& e = p.source->dir.entries[p.index];
  Header h = new_header(p.name);
  h.local_header_offset = out.tell();
  h.made_by = static_cast<std::uint16_t>((e.made_by & 0xFF00) | kMadeBy);
  h.method = e.method;
  h.flags = static_cast<std::uint16_t>(h.flags | (e.flags & kRawFlagsKept));
  // Traditional encryption checks its key against the time when a data
  // descriptor follows, so an encrypted entry keeps its descriptor.
  const bool descriptor = (e.flags & 1) && (e.flags & kFlagDescriptor);
  if (descriptor) h.flags |= kFlagDescriptor;
  h.dos_time = e.dos_time;
  h.dos_date = e.dos_date;
  h.crc = e.crc;
  h.compressed_size = e.compressed_size;
  h.size = e.size;
  h.internal_attributes = e.internal_attributes & 1;
  h.external_attributes = e.external_attributes;
  h.local_zip64 = h.sizes_need_zip64();
  h.version = version_for(h);

  unsigned char local[30];
  std::uint64_t data_at = 0;
  const std::uint64_t end = p.source->dir.directory_offset;
  if (e.local_header_offset > end || end - e.local_header_offset < 30 ||
      ::pread(p.source->fd, local, 30, static_cast<off_t>(e.local_header_offset)) != 30 ||
      base::le32(local) != 0x04034b50)
    return fail(damaged(p.name + " has no local header"));
  data_at = e.local_header_offset + 30 + base::le16(local + 26) + base::le16(local + 28);
  if (data_at > end || end - data_at < e.compressed_size) return fail(damaged(p.name + " is cut short"));

  if (!out.append(h.local())) return fail(out.why);
  if (auto why = copy_range(p.source->fd, data_at, out, e.compressed_size); !why.empty())
    return fail(why == "cut short" ? damaged(p.name + " is cut short") : why);
  if (descriptor) {
    std::string d;
    u32(d, 0x08074b50);
    u32(d, h.crc);
    const int width = h.local_zip64 ? 8 : 4;
    put(d, h.compressed_size, width);
    put(d, h.size, width);
    if (!out.append(d)) return fail(out.why);
  }
  written.push_back(std::move(h));
  return {};
}

Result<void> ZipWriter::State::write_directory() {
  const std::uint64_t dir = out.tell();
  bool zip64 = false;
  std::string s;
  for (const Header& h : written) {
    s.clear();
    zip64 = h.central(s) || zip64;
    if (!out.append(s)) return fail(out.why);
  }
  const std::uint64_t dir_end = out.tell();
  const std::uint64_t size = dir_end - dir, count = written.size();
  zip64 = zip64 || dir >= kMax32 || size >= kMax32 || count >= kMax16;
  s.clear();
  if (zip64) {
    u32(s, 0x06064b50);
    u64(s, 44);
    u16(s, 45);
    u16(s, 45);
    u32(s, 0);
    u32(s, 0);
    u64(s, count);
    u64(s, count);
    u64(s, size);
    u64(s, dir);
    u32(s, 0x07064b50);
    u32(s, 0);
    u64(s, dir_end);
    u32(s, 1);
  }
  u32(s, 0x06054b50);
  u32(s, 0);  // disks
  u16(s, std::min(count, kMax16));
  u16(s, std::min(count, kMax16));
  u32(s, std::min(size, kMax32));
  u32(s, std::min(dir, kMax32));
  u16(s, 0);  // comment
  if (!out.append(s) || !out.flush()) return fail(out.why);
  return {};
}

ZipWriter::ZipWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const fs::path& path, bool replaces_a_file) {
  auto s = std::make_unique<State>();
  s->out.behind.on = replaces_a_file;
  s->out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (s->out.fd < 0) return fail(base::errno_text(errno));
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(s)));
}

void ZipWriter::set_threads(unsigned threads) { s_->threads = threads; }

Result<void> ZipWriter::add(std::string_view name, Fill fill, bool deflate, Written written) {
  if (auto ok = s_->add_name(name); !ok) return ok;
  State::Pending p;
  p.name = name;
  p.fill = std::move(fill);
  p.deflate = deflate;
  p.written = std::move(written);
  s_->pending.push_back(std::move(p));
  return {};
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string bytes, bool deflate) {
  auto held = std::make_shared<std::string>(std::move(bytes));
  return add(
      name, [held]() -> Result<std::string> { return std::move(*held); }, deflate);
}

Result<void> ZipWriter::add_folder(std::string_view name) {
  std::string n(name);
  if (!n.ends_with('/')) n += '/';
  if (auto ok = s_->add_name(n); !ok) return ok;
  State::Pending p;
  p.kind = State::Pending::Kind::Folder;
  p.name = std::move(n);
  s_->pending.push_back(std::move(p));
  return {};
}

Result<void> ZipWriter::add_raw(std::string_view name, const library::archive::ZipReader& source, std::uint64_t index,
                                Written written) {
  auto& slot = s_->sources[&source];
  if (!slot) {
    if (source.path().empty()) return fail("Only an archive file can be copied from");
    auto raw = std::make_unique<RawSource>();
    raw->fd = ::open(source.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (raw->fd < 0) return fail(base::errno_text(errno));
    auto dir = library::read_zip_directory(raw->fd);
    if (!dir || !dir->complete || dir->entries.size() != source.count())
      return fail(damaged("its entry list can't be read"));
    raw->dir = std::move(*dir);
    slot = std::move(raw);
  }
  if (index >= slot->dir.entries.size()) return fail("Invalid argument");
  // The reader and the file opened here must be the same archive.
  const library::ZipDirEntry& e = slot->dir.entries[index];
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(source.handle(), index, 0, &st) != 0 || st.size != e.size || st.comp_size != e.compressed_size ||
      st.crc != e.crc || st.comp_method != e.method)
    return fail(damaged("its entry list changed while it was copied"));
  if (auto ok = s_->add_name(name); !ok) return ok;
  State::Pending p;
  p.kind = State::Pending::Kind::Raw;
  p.name = name;
  p.written = std::move(written);
  p.source = slot.get();
  p.index = index;
  s_->pending.push_back(std::move(p));
  return {};
}

Result<void> ZipWriter::finish() {
  State& s = *s_;
  // Fills run in order on this thread; CRC and Deflate of a few entries
  // ahead run on their own threads; entries are written in order.
  const std::size_t workers =
      s.threads ? s.threads : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  const std::size_t ahead = s.threads ? workers : 2 * workers;
  std::vector<std::future<Packed>> packed(s.pending.size());
  std::string fill_failed;
  std::size_t filled = 0;
  auto fill_ahead = [&](std::size_t k) {
    for (; filled < s.pending.size() && filled < k + ahead && fill_failed.empty(); ++filled) {
      State::Pending& p = s.pending[filled];
      if (p.kind != State::Pending::Kind::Bytes || workers == 1) continue;
      auto got = p.fill();
      p.fill = nullptr;
      if (!got) {
        fill_failed = got.error();
        break;
      }
      std::string bytes = std::move(got.value());
      if (bytes.size() > kPackedLimit) {
        auto held = std::make_shared<std::string>(std::move(bytes));
        p.fill = [held]() -> Result<std::string> { return std::move(*held); };
        continue;
      }
      packed[filled] = std::async(std::launch::async, pack, std::move(bytes), p.deflate);
    }
  };
  for (std::size_t k = 0; k < s.pending.size(); ++k) {
    fill_ahead(k);
    s.mark_written(k);
    State::Pending& p = s.pending[k];
    Result<void> done = fail("");
    if (packed[k].valid())
      done = s.write_packed(p, packed[k].get());
    else if (p.kind == State::Pending::Kind::Raw)
      done = s.write_raw(p);
    else if (p.fill || p.kind == State::Pending::Kind::Folder)
      done = s.write_bytes(p);
    else
      done = fail(fill_failed);
    if (!done) return done;
    p.fill = nullptr;
  }
  if (auto done = s.write_directory(); !done) return done;
  s.sources.clear();
  // A deferred write error of the file system shows only when it closes.
  if (int e = s.out.close(); e != 0) return fail(base::errno_text(e));
  s.mark_written(s.pending.size());
  return {};
}

}  // namespace varnel::library::archive
