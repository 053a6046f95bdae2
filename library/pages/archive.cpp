/*
 * Lists and reads archive entries by three routes. ZIP files get indexed access through libzip,
 * with a separate directory reader tried first when a path is listed. RAR, 7z, TAR, LHA and singly
 * compressed files run through libarchive as a forward stream, and the older formats go to the
 * lsar and unar programs. A stream is stepped with next(), and name(), is_file() and read() speak
 * of the entry it last reached. The read methods hold a lease on the decompression budget, keep to
 * the caller's size limit and refuse large entries that do not start like an image.
 */
#include "library/pages/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "library/image/image_sniff.h"
#include "library/pages/read_budget.h"
#include "library/util/zip_names.h"

extern char** environ;

namespace varnel::library::archive {
namespace fs = std::filesystem;

// ---- ZIP ----

namespace {

// Files that begin with the signature of a 7z or RAR archive are not tried
// as ZIP: libzip would search their whole tail for a central directory.
bool starts_as_other_archive(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An unreadable file counts as not being another archive, and so does one shorter than six bytes
  // below. Opening it as ZIP then decides.
  if (fd < 0) return false;
  unsigned char head[6] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  static const unsigned char k7z[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  static const unsigned char kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  return n == 6 && (std::memcmp(head, k7z, 6) == 0 || std::memcmp(head, kRar, 6) == 0);
}

}  // namespace

std::optional<ZipReader> ZipReader::open(const fs::path& path) {
  if (starts_as_other_archive(path)) return std::nullopt;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return std::nullopt;
  return ZipReader(za, path);
}

std::optional<ZipReader> ZipReader::open_memory(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It is not copied either, so `bytes` must outlive
  // the reader.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return std::nullopt;
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!za) {
    // The archive takes over the source just when the open succeeds. After a failure it still has
    // to be freed here.
    zip_source_free(src);
    return std::nullopt;
  }
  return ZipReader(za, {});
}

ZipReader::~ZipReader() {
  // zip_discard closes the archive without writing anything back.
  if (za_) zip_discard(za_);
}

std::uint64_t ZipReader::count() const {
  zip_int64_t n = zip_get_num_entries(za_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipReader::name(std::uint64_t index) const {
  // With flags 0 libzip guesses the encoding of the stored name and returns UTF-8. An index past
  // the end gives null.
  const char* n = zip_get_name(za_, index, 0);
  if (!n) return std::nullopt;
  return std::string(n);
}

bool ZipReader::is_folder_or_link(std::uint64_t index) const {
  auto n = name(index);
  // An entry without a name is reported as a folder, so that listings pass over it.
  if (!n) return true;
  if (!n->empty() && (n->back() == '/' || n->back() == '\\')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  // Archives made on Unix keep the file mode in the upper 16 bits. For 0xA1FF0000 the shift gives
  // 0xA1FF, and masking with S_IFMT leaves 0xA000, which is S_IFLNK.
  if (zip_file_get_external_attributes(za_, index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX)
    return ((attr >> 16) & S_IFMT) == S_IFLNK;
  return false;
}

namespace {

// Stored, Deflate, whatever else libzip decompresses, and Zstandard.
bool method_readable(std::uint16_t method) {
  // Zstandard is accepted whatever libzip was built with, because this code fetches the compressed
  // bytes and decodes them itself. The 0 asks about decompression, not compression.
  return method == ZIP_METHOD_ZSTD || zip_compression_method_supported(method, 0);
}

bool stat_entry(zip_t* za, std::uint64_t index, zip_stat_t& st) {
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return false;
  // The readers depend on these four: the sizes bound the buffers, the method picks the decoder
  // and the CRC checks the result.
  constexpr zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
  if ((st.valid & need) != need) return false;
  // Encrypted entries fail here, which makes readable() false and lets read() answer Unsupported.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  return true;
}

// Reads exactly `size` bytes from `f`, then requires the end of the entry
// (which is where libzip verifies the CRC). A large entry must start like
// an image; its head is read before the rest is allocated.
std::optional<std::string> read_exact(zip_file_t* f, std::uint64_t size, bool sniff, ReadFailure* why = nullptr) {
  std::string head;
  if (sniff && size > LARGE_ENTRY_BYTES) {
    head.resize(16);
    std::uint64_t got = 0;
    while (got < head.size()) {
      // zip_fread may return fewer bytes than asked, hence the loop. Zero or less before 16 bytes
      // means a short or broken entry.
      zip_int64_t n = zip_fread(f, head.data() + got, head.size() - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::uint64_t>(n);
    }
    if (!starts_like_image(head)) {
      if (why) *why = ReadFailure::NotAnImage;
      return std::nullopt;
    }
  }
  std::string out(size, '\0');
  // The 16 bytes already read are put back in front, since the stream has moved past them.
  std::copy(head.begin(), head.end(), out.begin());
  std::uint64_t got = head.size();
  while (got < size) {
    zip_int64_t n = zip_fread(f, out.data() + got, size - got);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::uint64_t>(n);
  }
  char extra;
  // Zero is the proper end. One byte more means the entry is longer than declared, and a negative
  // result means the check failed.
  if (zip_fread(f, &extra, 1) != 0) return std::nullopt;
  return out;
}

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The first `n` decompressed bytes of a Zstandard stream (fewer on error).
std::string zstd_head(std::string_view compressed, std::size_t n) {
  std::string out(n, '\0');
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return {};
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  // Stops when `n` bytes are out or the input is used up; an error keeps what was decoded before
  // it.
  while (ob.pos < ob.size && in.pos < in.size)
    if (ZSTD_isError(ZSTD_decompressStream(ctx.get(), &ob, &in))) break;
  out.resize(ob.pos);
  return out;
}

}  // namespace

bool ZipReader::readable(std::uint64_t index) const {
  zip_stat_t st;
  if (!stat_entry(za_, index, st)) return false;
  return method_readable(st.comp_method);
}

std::vector<ZipFileEntry> zip_file_entries(const ZipReader& zip) {
  std::vector<ZipFileEntry> out;
  for (std::uint64_t i = 0, n = zip.count(); i < n; ++i) {
    // Skipped entries leave gaps in the stored indices: "art/", "a.jpg" and "b.jpg" give 1 and 2,
    // which are the numbers ZipReader::read expects.
    if (!zip.readable(i) || zip.is_folder_or_link(i)) continue;
    if (auto name = zip.name(i)) out.push_back({i, std::move(*name)});
  }
  return out;
}

std::optional<std::vector<ZipFileEntry>> zip_file_entries(const fs::path& path) {
  if (starts_as_other_archive(path)) return std::nullopt;
  if (auto dir = read_zip_directory(path))
    if (auto files = zip_file_entries(*dir)) return files;
  // What the reader cannot vouch for, libzip decides.
  auto zip = ZipReader::open(path);
  if (!zip) return std::nullopt;
  return zip_file_entries(*zip);
}

std::optional<std::vector<ZipFileEntry>> zip_file_entries(const ZipDirectory& dir) {
  auto names = zip_entry_names(dir);
  if (!names) return std::nullopt;
  std::vector<ZipFileEntry> out;
  for (std::size_t i = 0; i < names->size(); ++i) {
    // The position in the directory is stored as the index, so it has to agree with libzip's
    // numbering. The caller cannot tell which of the two routes made the list.
    const auto& e = dir.entries[i];
    auto& name = (*names)[i];
    // Bit 0 of the flags marks an encrypted entry. This test and the two below mirror readable()
    // and is_folder_or_link() and must change together with them.
    if ((e.flags & 1) || !method_readable(e.method)) continue;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    // The high byte of made_by is the host system: 0x031E gives 3, which is Unix.
    if ((e.made_by >> 8) == ZIP_OPSYS_UNIX && ((e.external_attributes >> 16) & S_IFMT) == S_IFLNK) continue;
    out.push_back({i, std::move(name)});
  }
  return out;
}

std::optional<std::string> ZipReader::read(std::uint64_t index, std::uint64_t max, ReadFailure* why) const {
  auto failed = [why](ReadFailure f) -> std::optional<std::string> {
    if (why) *why = f;
    return std::nullopt;
  };
  // Damaged unless a step said otherwise.
  ReadFailure step = ReadFailure::Damaged;
  // `step` is captured by reference and looked at after the argument has been evaluated, so a
  // reason set inside read_exact is the one reported.
  auto checked = [&](std::optional<std::string> bytes) { return bytes ? std::move(bytes) : failed(step); };
  zip_stat_t st;
  // An index within the archive that cannot be described is Unsupported, for example an encrypted
  // entry. One past the end is Missing.
  if (!stat_entry(za_, index, st)) return failed(index < count() ? ReadFailure::Unsupported : ReadFailure::Missing);
  // Judged by the declared size, before a lease is taken or memory is set aside.
  if (st.size > max) return failed(ReadFailure::TooLarge);
  if (st.comp_method == ZIP_METHOD_ZSTD) {
    // Zstandard's bound is the most that st.size bytes should take up when compressed. Going past
    // it is treated as damage, which also limits the buffer for the raw bytes.
    if (st.comp_size > ZSTD_compressBound(st.size)) return failed(ReadFailure::Damaged);
    // Raw and decoded bytes are in memory together, so the lease covers both.
    auto lease = decompress_budget().acquire(st.size + st.comp_size);
    // ZIP_FL_COMPRESSED yields the stored bytes undecoded. The CRC belongs to the decoded data, so
    // it is zstd_entry that compares it.
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za_, index, ZIP_FL_COMPRESSED));
    if (!f) return failed(ReadFailure::Unsupported);
    auto raw = read_exact(f.get(), st.comp_size, false);
    if (!raw) return failed(ReadFailure::Damaged);
    if (st.size > LARGE_ENTRY_BYTES && !starts_like_image(zstd_head(*raw, 16))) return failed(ReadFailure::NotAnImage);
    return checked(zstd_entry(*raw, st.size, st.crc, max));
  }
  if (!zip_compression_method_supported(st.comp_method, 0)) return failed(ReadFailure::Unsupported);
  auto lease = decompress_budget().acquire(st.size);
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za_, index, 0));
  if (!f) return failed(ReadFailure::Unsupported);
  return checked(read_exact(f.get(), st.size, true, &step));
}

const char* read_failure_text(ReadFailure why) {
  switch (why) {
    case ReadFailure::NoPages:
      return "the chapter has no pages";
    case ReadFailure::Missing:
      return "not found";
    case ReadFailure::TooLarge:
      return "past the size limit";
    case ReadFailure::Unsupported:
      return "protected or compressed in an unsupported way";
    case ReadFailure::NotAnImage:
      return "a large entry that is not an image";
    case ReadFailure::Damaged:
      return "damaged (short, or failing its CRC check)";
  }
  return "unreadable";
}

bool starts_like_image(std::string_view head) {
  // "ftyp" at offset 4 opens files of the ISO media family, such as AVIF and HEIC. Fewer than 8
  // bytes cannot pass this second test.
  return sniff_image(head).has_value() || (head.size() >= 8 && head.substr(4, 4) == "ftyp");
}

std::optional<std::string> ZipReader::read_head(std::uint64_t index, std::uint64_t max) const {
  zip_stat_t st;
  if (!stat_entry(za_, index, st)) return std::nullopt;
  // The result may be shorter than `max`, and unlike read() this does not insist on reaching the
  // end of the entry.
  const std::uint64_t want = std::min<std::uint64_t>(st.size, max);
  if (st.comp_method == ZIP_METHOD_ZSTD) {
    if (st.comp_size > ZSTD_compressBound(st.size)) return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za_, index, ZIP_FL_COMPRESSED));
    if (!f) return std::nullopt;
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) return std::nullopt;
    std::string out(want, '\0');
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    char chunk[16384];
    std::uint64_t left = st.comp_size;
    while (ob.pos < ob.size && left > 0) {
      // Compressed data is fetched in pieces of up to 16 KiB, so a short head does not cost
      // reading the whole entry.
      zip_int64_t n = zip_fread(f.get(), chunk, std::min<std::uint64_t>(sizeof chunk, left));
      if (n <= 0) return std::nullopt;
      left -= static_cast<std::uint64_t>(n);
      ZSTD_inBuffer in{chunk, static_cast<std::size_t>(n), 0};
      while (in.pos < in.size && ob.pos < ob.size) {
        std::size_t r = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(r)) return std::nullopt;
        if (r == 0 && in.pos == in.size) break;
      }
    }
    out.resize(ob.pos);
    return out;
  }
  if (!zip_compression_method_supported(st.comp_method, 0)) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za_, index, 0));
  if (!f) return std::nullopt;
  std::string out(want, '\0');
  std::uint64_t got = 0;
  while (got < want) {
    zip_int64_t n = zip_fread(f.get(), out.data() + got, want - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<std::string> zstd_entry(std::string_view compressed, std::uint64_t size, std::uint32_t crc,
                                      std::uint64_t max) {
  if (size > max) return std::nullopt;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return std::nullopt;
  std::string out(size, '\0');
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  while (true) {
    std::size_t r = ZSTD_decompressStream(ctx.get(), &ob, &in);
    if (ZSTD_isError(r)) return std::nullopt;
    // Zero means the frame is fully decoded and flushed; other values that are not errors ask for
    // more input or room.
    if (r == 0) break;  // a frame ended
    if (ob.pos == ob.size) {
      // Full: anything still to come means the entry is bigger than declared.
      char probe;
      ZSTD_outBuffer pb{&probe, 1, 0};
      // With the output full, the decoder may still have to take in the end of the frame, such as
      // its checksum. The one-byte buffer lets it do so, and a byte landing there shows the entry
      // is too long.
      r = ZSTD_decompressStream(ctx.get(), &pb, &in);
      if (ZSTD_isError(r) || pb.pos != 0 || r != 0) return std::nullopt;
      break;
    }
    if (in.pos == in.size) return std::nullopt;  // truncated
  }
  // The frame that ended must have supplied the whole entry by itself; a shorter one is refused.
  if (ob.pos != out.size()) return std::nullopt;
  // Further frames may follow; they must produce nothing more.
  while (in.pos < in.size) {
    char probe;
    ZSTD_outBuffer pb{&probe, 1, 0};
    std::size_t r = ZSTD_decompressStream(ctx.get(), &pb, &in);
    if (ZSTD_isError(r) || pb.pos != 0) return std::nullopt;
    // Input that runs out in the middle of a further frame counts as truncated.
    if (r != 0 && in.pos == in.size) return std::nullopt;
  }
  uLong c = crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(out.data());
  for (std::size_t off = 0; off < out.size();) {
    // zlib takes the length as a uInt, so a large buffer is summed in pieces of 1 GiB; 2.5 GiB
    // takes three rounds.
    std::size_t chunk = std::min<std::size_t>(out.size() - off, 1u << 30);
    c = crc32(c, p + off, static_cast<uInt>(chunk));
    off += chunk;
  }
  if (static_cast<std::uint32_t>(c) != crc) return std::nullopt;
  return out;
}

// ---- libarchive ----

namespace {

constexpr std::size_t kBlock = 8192;

// Enables just the formats that belong to `kind`, so content of another sort is refused even if
// libarchive could read it. A kind without a case enables nothing.
void support_for(struct archive* a, ArchiveKind kind) {
  using K = ArchiveKind;
  switch (kind) {
    case K::Rar:
      archive_read_support_format_rar(a);
      archive_read_support_format_rar5(a);
      break;
    case K::SevenZip:
      archive_read_support_format_7zip(a);
      break;
    case K::Tar:
    case K::TarGz:
    case K::TarBz2:
    case K::TarZ:
      archive_read_support_filter_all(a);
      archive_read_support_format_tar(a);
      break;
    case K::Gzip:
    case K::Bzip2:
    case K::Compress:
      archive_read_support_filter_all(a);
      // The raw format presents the decompressed data as a single entry with no declared size, so
      // LibarchiveStream::read leases the full `max` for it.
      archive_read_support_format_raw(a);
      break;
    case K::Lha:
      archive_read_support_format_lha(a);
      break;
    case K::Zip:
    case K::Jar:
      archive_read_support_format_zip(a);
      break;
    default:
      break;
  }
}

// Owns the libarchive handle and moves forward through it. An entry's data has to be read before
// next() is called again, because there is no way back.
class LibarchiveStream final : public EntryStream {
 public:
  explicit LibarchiveStream(struct archive* a) : a_(a) {}
  ~LibarchiveStream() override { archive_read_free(a_); }

  Step next() override {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) return Step::End;
    // libarchive's codes get lower as they get worse. A warning still delivers a usable entry;
    // anything below it ends the stream with an error.
    if (r < ARCHIVE_WARN || !e) return Step::Error;
    const char* n = archive_entry_pathname_utf8(e);
    // A name that cannot be converted to UTF-8 is taken as its raw bytes, so name() is not certain
    // to be UTF-8.
    if (!n) n = archive_entry_pathname(e);
    name_ = n ? n : "";
    is_file_ = archive_entry_filetype(e) == AE_IFREG;
    sparse_ = archive_entry_sparse_count(e) > 0;
    declared_ = archive_entry_size_is_set(e) ? std::optional<std::int64_t>(archive_entry_size(e)) : std::nullopt;
    return Step::Entry;
  }

  const std::string& name() const override { return name_; }
  bool is_file() const override { return is_file_; }

  std::optional<std::string> read(std::uint64_t max) override {
    // A declared size that is negative or past the limit is refused before a lease is taken.
    if (declared_ && (*declared_ < 0 || static_cast<std::uint64_t>(*declared_) > max)) return std::nullopt;
    // Without a declared size the entry may grow to `max`.
    auto lease = decompress_budget().acquire(declared_ ? static_cast<std::uint64_t>(*declared_) : max);
    std::string out;
    bool sniffed = false;
    while (true) {
      const void* block = nullptr;
      std::size_t n = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a_, &block, &n, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN || offset < 0) return std::nullopt;
      auto at = static_cast<std::uint64_t>(offset);
      // Checked for each block, since an entry without a declared size shows its length only as it
      // arrives.
      if (at + n > max) return std::nullopt;
      // A large entry must start like an image; known ones are looked at
      // before anything is allocated.
      if (!sniffed && (declared_ ? static_cast<std::uint64_t>(*declared_) : at + n) > LARGE_ENTRY_BYTES) {
        sniffed = true;
        // The head comes from the bytes gathered so far or, if there are none, from this block. A
        // first block that begins past offset 0 follows a hole and gives an empty head.
        std::string_view head = out.empty() ? std::string_view(static_cast<const char*>(block), at == 0 ? n : 0) : out;
        if (!starts_like_image(head.substr(0, 16))) return std::nullopt;
      }
      if (declared_ && out.capacity() == 0) out.reserve(static_cast<std::size_t>(*declared_));
      // Blocks must move forward without overlap: with 8192 bytes gathered, offset 4096 is
      // refused. A gap is accepted for sparse entries alone.
      if (at < out.size() || (at > out.size() && !sparse_)) return std::nullopt;
      out.resize(static_cast<std::size_t>(at), '\0');  // a hole of a sparse entry
      out.append(static_cast<const char*>(block), n);
    }
    // A sparse entry may end in a hole.
    if (sparse_ && declared_ && static_cast<std::uint64_t>(*declared_) > out.size())
      out.resize(static_cast<std::size_t>(*declared_), '\0');
    return out;
  }

 private:
  struct archive* a_;
  std::string name_;
  bool is_file_ = false;
  bool sparse_ = false;
  std::optional<std::int64_t> declared_;
};

// ---- child-process tools ----

std::optional<std::string> find_tool(const char* name) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to the two usual folders.
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty and relative parts of PATH are passed over, so the answer does not depend on the
    // current folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + name;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Walks a list made beforehand and starts unar once for each entry that is read. It begins before
// the first item, so name(), is_file() and read() need a next() that returned Entry.
class UnarStream final : public EntryStream {
 public:
  struct Item {
    std::string name;
    std::int64_t index;
    bool file;
    std::uint64_t size;
  };
  UnarStream(std::string unar, std::string archive, std::vector<Item> items)
      : unar_(std::move(unar)), archive_(std::move(archive)), items_(std::move(items)) {}

  Step next() override {
    // With two items pos_ goes from -1 to 0 and 1. The next call sets it to 2 and returns End, as
    // do later calls.
    if (pos_ + 1 >= static_cast<std::int64_t>(items_.size())) {
      pos_ = static_cast<std::int64_t>(items_.size());
      return Step::End;
    }
    ++pos_;
    return Step::Entry;
  }
  const std::string& name() const override { return items_[pos_].name; }
  bool is_file() const override { return items_[pos_].file; }
  std::optional<std::string> read(std::uint64_t max) override {
    const Item& it = items_[pos_];
    if (!it.file || it.size > max) return std::nullopt;
    auto lease = decompress_budget().acquire(it.size);
    // "-o -" sends the data to standard output and "-i" makes the last argument an index, not a
    // name. "-nr" must match the lsar call, so that both number the entries without unpacking
    // inner archives. The time limit is two minutes.
    auto out = run_capture({unar_, "-q", "-nr", "-o", "-", "-i", archive_, std::to_string(it.index)}, max, 120000);
    // A clean exit is not enough: the output must have exactly the size given by the listing.
    if (!out || out->size() != it.size) return std::nullopt;
    if (it.size > LARGE_ENTRY_BYTES && !starts_like_image(std::string_view(*out).substr(0, 16))) return std::nullopt;
    return out;
  }

 private:
  std::string unar_, archive_;
  std::vector<Item> items_;
  std::int64_t pos_ = -1;
};

std::unique_ptr<EntryStream> open_unar(const fs::path& path) {
  auto lsar = find_tool("lsar");
  auto unar = find_tool("unar");
  if (!lsar || !unar) return nullptr;
  std::error_code ec;
  // An absolute path never starts with "-", so it cannot be read as an option.
  fs::path abs = fs::absolute(path, ec);
  if (ec || !fs::is_regular_file(abs, ec)) return nullptr;
  // The JSON listing may take up to 64 MiB and one minute.
  auto listing = run_capture({*lsar, "-j", "-nr", abs.string()}, 64u << 20, 60000);
  if (!listing) return nullptr;
  std::vector<UnarStream::Item> items;
  try {
    auto j = nlohmann::ordered_json::parse(*listing);
    const auto& contents = j.at("lsarContents");
    for (const auto& c : contents) {
      UnarStream::Item it;
      // An entry without a text name or an index is skipped, and the rest of the listing stays
      // usable.
      if (!c.contains("XADFileName") || !c["XADFileName"].is_string() || !c.contains("XADIndex")) continue;
      it.name = c["XADFileName"].get<std::string>();
      it.index = c["XADIndex"].get<std::int64_t>();
      bool dir = c.value("XADIsDirectory", false);
      bool link = c.contains("XADLinkDestination") || c.value("XADIsLink", false);
      it.size = c.contains("XADFileSize") && c["XADFileSize"].is_number_unsigned()
                    ? c["XADFileSize"].get<std::uint64_t>()
                    : 0;
      // Folders and links stay in the list so that a caller can step over them, but read() refuses
      // them.
      it.file = !dir && !link;
      items.push_back(std::move(it));
    }
  } catch (const std::exception&) {
    // Broken JSON, or a value of the wrong type, gives up the whole listing and not just one
    // entry.
    return nullptr;
  }
  return std::make_unique<UnarStream>(*unar, abs.string(), std::move(items));
}

}  // namespace

// Must stay in step with support_for: a kind named in neither place is opened by libarchive with
// no format enabled.
bool uses_unar(ArchiveKind kind) {
  using K = ArchiveKind;
  switch (kind) {
    case K::Ace:
    case K::Arj:
    case K::Arc:
    case K::Zoo:
    case K::Squeeze:
    case K::Sqz:
    case K::Ha:
    case K::Hyp:
    case K::Ice:
    case K::PackIce:
    case K::Uc2:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<EntryStream> open_stream(const fs::path& path, ArchiveKind kind) {
  if (uses_unar(kind)) return open_unar(path);
  struct archive* a = archive_read_new();
  if (!a) return nullptr;
  support_for(a, kind);
  if (archive_read_open_filename(a, path.c_str(), kBlock) != ARCHIVE_OK) {
    // Until a LibarchiveStream takes the handle over, this function has to free it.
    archive_read_free(a);
    return nullptr;
  }
  return std::make_unique<LibarchiveStream>(a);
}

std::unique_ptr<EntryStream> open_stream_memory(std::string_view bytes, ArchiveKind kind) {
  // The unar route needs a file path to hand to the programs, so bytes in memory cannot use it.
  if (uses_unar(kind)) return nullptr;
  struct archive* a = archive_read_new();
  if (!a) return nullptr;
  support_for(a, kind);
  // libarchive reads from the caller's memory without copying it, so `bytes` must outlive the
  // returned stream.
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    return nullptr;
  }
  return std::make_unique<LibarchiveStream>(a);
}

// Runs a program without a shell and returns its standard output, or none if it cannot start, runs
// too long, writes more than `max` bytes or exits with anything but 0. argv[0] must be a path,
// since posix_spawn does not search PATH.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, std::uint64_t max, int timeout_ms) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of programs started by other threads. The copy made on
  // descriptor 1 below does not inherit the flag, so the child can write to it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool ok = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (true) {
    // The deadline covers the whole run, so the remaining time is worked out again before each
    // wait, also after an interrupted one.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    // Zero means the time ran out, and a negative value is a real failure of poll.
    if (pr <= 0) {
      ok = false;
      break;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    // End of output arrives once no write end is open, which is why the parent closes its own copy
    // right after the spawn.
    if (n == 0) break;
    // Tested before appending, so `out` stays within the limit; exactly `max` bytes are still
    // accepted.
    if (out.size() + static_cast<std::uint64_t>(n) > max) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // A child that was given up on may still be running, and without the kill the wait below could
  // block on it.
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is waited for after failures too, so that it does not stay behind as a zombie; an
  // interrupted wait is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace varnel::library::archive
