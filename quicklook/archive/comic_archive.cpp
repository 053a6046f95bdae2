/*
 * Turns ZIP bytes into a sorted list of page entries and hands out page data on request. open()
 * and open_bytes() differ in who owns the bytes; both wrap them in a shared Mapping and pass it to
 * from(), which lists the directory, keeps the names that look like images and sorts them. An
 * Entry holds offsets and sizes, not data, so bytes() returns to the mapping on each call, finds
 * the data behind the local header and copies or inflates it.
 */
#include "quicklook/archive/comic_archive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>

#include "library/model/names.h"
#include "library/util/zip_directory.h"

namespace varnel::quicklook {

// Keeps the archive bytes alive while an archive copy refers to them. data and size describe the
// bytes in both cases; mapped tells the destructor whether there is a region to unmap. Copying is
// deleted because two owners would unmap one region twice.
struct ComicArchive::Mapping {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  void* mapped = nullptr;           // munmap'ed on destruction when set
  std::vector<std::uint8_t> owned;  // or the bytes live here

  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (mapped) ::munmap(mapped, size);
  }
  std::span<const std::uint8_t> span() const { return {data, size}; }
};

namespace {

// [at, at + len) lies inside a buffer of n bytes, without overflow.
bool inside(std::uint64_t at, std::uint64_t len, std::uint64_t n) { return at <= n && len <= n - at; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string decode_name(const std::uint8_t* p, std::size_t n) {
  std::string_view raw(reinterpret_cast<const char*>(p), n);
  if (is_ascii(raw)) return std::string(raw);
  // Valid UTF-8 round-trips unchanged; each invalid sequence becomes U+FFFD.
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, raw.data(), static_cast<std::int32_t>(n), 0xFFFD, nullptr, &err);
  std::u16string wide(static_cast<std::size_t>(len16), u'\0');
  // The measuring call has no room to write and leaves an overflow error behind; ICU functions
  // return at once when handed a failed code, hence the reset.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), len16, &len16, raw.data(), static_cast<std::int32_t>(n), 0xFFFD, nullptr, &err);
  // An empty name is later rejected by is_page_name(), as it has no extension.
  if (U_FAILURE(err)) return {};
  std::string out;
  icu::UnicodeString(false, wide.data(), len16).toUTF8String(out);
  return out;
}

std::string lower(const std::string& s) {
  if (is_ascii(s)) {
    std::string out = s;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The library's page images, and HEIC, which the previews also decode.
bool has_image_ext(std::string_view ext) {
  return ext == "heic" || std::ranges::find(library::kImageExtensions, ext) != std::end(library::kImageExtensions);
}

std::string_view last_component(std::string_view s) {
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Raw deflate into exactly `size` bytes; a longer stream gives its first
// `size` bytes, a shorter or broken one gives none.
std::optional<std::vector<std::uint8_t>> inflate_exact(const std::uint8_t* in, std::uint64_t in_len,
                                                       std::int64_t size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  z_stream zs{};
  // Negative window bits select a bare deflate stream, as ZIP stores it, without zlib header or
  // checksum.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (zs.avail_out > 0) {
    if (zs.avail_in == 0) {
      if (in_len == 0) break;
      // avail_in is only a uInt, so longer input is fed in pieces of at most 1 GiB.
      auto chunk = static_cast<uInt>(std::min<std::uint64_t>(in_len, 1u << 30));
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = chunk;
      in += chunk;
      in_len -= chunk;
    }
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK) break;
  }
  // The loop also ends on Z_STREAM_END or when input runs out, so the filled length decides, not
  // rc.
  bool full = zs.avail_out == 0;
  inflateEnd(&zs);
  if (!full) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<ComicArchive::Entry>> ComicArchive::centralDirectory(std::span<const std::uint8_t> bytes) {
  auto dir = library::read_zip_directory(bytes);
  if (!dir) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(dir->entries.size());
  for (const auto& e : dir->entries) {
    const bool encrypted = e.flags & 1;
    const bool folder = !e.name.empty() && e.name.back() == '/';
    // bytes() cannot decrypt, so an encrypted entry would only become a page that fails; folders
    // carry no image.
    if (encrypted || folder) continue;
    entries.push_back(Entry{decode_name(reinterpret_cast<const std::uint8_t*>(e.name.data()), e.name.size()), e.method,
                            static_cast<std::int64_t>(e.compressed_size), static_cast<std::int64_t>(e.size),
                            static_cast<std::int64_t>(e.local_header_offset)});
  }
  return entries;
}

// Art/P01.HEIC is lowered, cut to p01.heic and accepted for heic. Art/.heic is hidden, and a name
// without a dot in its last component has no extension to test.
bool ComicArchive::is_page_name(const std::string& name) {
  const std::string l = lower(name);
  if (l.starts_with("__macosx/")) return false;
  const std::string_view base = last_component(l);
  if (base.starts_with('.')) return false;
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  return has_image_ext(base.substr(dot + 1));
}

namespace {

// A collator for the user's locale: case-insensitive, accents significant,
// digit runs by value. The POSIX locale ("C") sorts by code point, so it
// falls back to the root order. None when ICU cannot open one.
UCollator* open_name_collator() {
  const char* locale = uloc_getDefault();
  if (!locale || std::strstr(locale, "POSIX")) locale = "";
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open(locale, &err);
  if (U_FAILURE(err) || !coll) {
    if (coll) ucol_close(coll);
    return nullptr;
  }
  ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_SECONDARY, &err);
  ucol_setAttribute(coll, UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
  return coll;
}

// Sort keys of names[begin, end) into keys, with a collator of its own.
bool fill_sort_keys(const std::vector<std::string>& names, std::vector<std::string>& keys, std::size_t begin,
                    std::size_t end) {
  UCollator* coll = open_name_collator();
  if (!coll) return false;
  std::u16string wide;
  std::vector<std::uint8_t> buf(256);
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& s = names[i];
    wide.clear();
    if (is_ascii(s)) {
      wide.assign(s.begin(), s.end());
    } else {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
      wide.assign(u.getBuffer(), static_cast<std::size_t>(u.length()));
    }
    auto len = static_cast<std::int32_t>(wide.size());
    std::int32_t need = ucol_getSortKey(coll, wide.data(), len, buf.data(), static_cast<std::int32_t>(buf.size()));
    // The return value is the length needed even when the key did not fit, so one retry is enough.
    if (need > static_cast<std::int32_t>(buf.size())) {
      buf.resize(static_cast<std::size_t>(need));
      need = ucol_getSortKey(coll, wide.data(), len, buf.data(), need);
    }
    // The key ends with a zero byte; leave it out so memcmp order stands.
    keys[i].assign(reinterpret_cast<const char*>(buf.data()), need > 0 ? static_cast<std::size_t>(need - 1) : 0);
  }
  ucol_close(coll);
  return true;
}

}  // namespace

// Returns indexes into names, not names: p10, P2 gives 1, 0. Keys are built once per name, so the
// sort compares plain bytes instead of collating each pair. Names differing only in case have
// equal keys and keep their given order.
std::vector<std::size_t> natural_order(const std::vector<std::string>& names) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (names.size() < 2) return order;

  // Large archives make their keys on a few threads; each range is its own.
  constexpr std::size_t kPerThread = 4096;
  // With four cores, 10000 names give 3 threads and a step of 3334; the last range is clamped from
  // 10002 to 10000. hardware_concurrency() may return 0, hence the floor of 1.
  std::size_t threads = std::min<std::size_t>(
      {4, std::max(1u, std::thread::hardware_concurrency()), (names.size() + kPerThread - 1) / kPerThread});
  std::vector<std::string> keys(names.size());
  // char rather than bool: vector<bool> packs flags into shared words, and threads setting
  // neighbouring flags would race.
  std::vector<char> ok(threads, 0);
  {
    std::vector<std::thread> pool;
    std::size_t step = (names.size() + threads - 1) / threads;
    auto range = [&](std::size_t t) {
      ok[t] = fill_sort_keys(names, keys, std::min(names.size(), t * step), std::min(names.size(), (t + 1) * step));
    };
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(range, t);
      } catch (const std::system_error&) {
        range(t);  // no thread to be had: this one does the range
      }
    }
    range(0);
    // ok and keys may be read only after the last worker has finished.
    for (auto& th : pool) th.join();
  }
  // One range without keys makes the whole set useless for comparison, so the names themselves are
  // sorted by byte value.
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

std::optional<ComicArchive> ComicArchive::from(std::shared_ptr<const Mapping> map) {
  auto entries = centralDirectory(map->span());
  if (!entries) return std::nullopt;
  std::vector<Entry> kept;
  for (auto& e : *entries)
    if (is_page_name(e.name)) kept.push_back(std::move(e));

  std::vector<std::string> names;
  names.reserve(kept.size());
  for (const auto& e : kept) names.push_back(e.name);
  ComicArchive archive;
  archive.pages_.reserve(kept.size());
  // The order names each index once, so no entry is moved from twice.
  for (std::size_t i : natural_order(names)) archive.pages_.push_back(std::move(kept[i]));
  archive.map_ = std::move(map);
  return archive;
}

std::optional<ComicArchive> ComicArchive::open(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checking the open descriptor rather than the path ties the result to the file that gets
  // mapped. The size floor also rules out a zero length, which mmap() refuses.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) {
    ::close(fd);
    return std::nullopt;
  }
  auto size = static_cast<std::size_t>(st.st_size);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return std::nullopt;
  auto map = std::make_shared<Mapping>();
  map->mapped = at;
  map->data = static_cast<const std::uint8_t*>(at);
  map->size = size;
  return from(std::move(map));
}

std::optional<ComicArchive> ComicArchive::open_bytes(std::vector<std::uint8_t> bytes) {
  auto map = std::make_shared<Mapping>();
  map->owned = std::move(bytes);
  // Taken after the move, since data must point into the vector that now holds the bytes.
  map->data = map->owned.data();
  map->size = map->owned.size();
  return from(std::move(map));
}

// The first page in reading order whose file name, without folders, starts with "cover" in any
// case, such as Vol1/Cover.jpg; otherwise the first page. The pointer leads into pages_ and must
// not outlive this archive.
const ComicArchive::Entry* ComicArchive::cover() const {
  if (pages_.empty()) return nullptr;
  for (const auto& e : pages_)
    if (lower(std::string(last_component(e.name))).starts_with("cover")) return &e;
  return &pages_.front();
}

std::optional<std::vector<std::uint8_t>> ComicArchive::bytes(const Entry& entry) const {
  // An archive that has been moved from has no mapping.
  if (!map_) return std::nullopt;
  const std::uint8_t* d = map_->data;
  const std::uint64_t n = map_->size;
  if (entry.localHeaderOffset < 0 || entry.compressedSize < 0) return std::nullopt;
  // The directory only locates the local header; the data begins after that header's own
  // variable-length name and extra field.
  auto data_at = library::zip_entry_data_offset(map_->span(), static_cast<std::uint64_t>(entry.localHeaderOffset));
  if (!data_at) return std::nullopt;
  const std::uint64_t start = *data_at;
  const auto csize = static_cast<std::uint64_t>(entry.compressedSize);
  if (!inside(start, csize, n)) return std::nullopt;

  // A stored entry needs no size cap: it is copied by its compressed length, which inside() has
  // just bounded by the archive. A deflated one merely declares its output size, so the limits
  // below apply before memory is reserved.
  if (entry.method == 0) return std::vector<std::uint8_t>(d + start, d + start + csize);
  if (entry.method != 8) return std::nullopt;
  if (entry.size <= 0 || entry.size > kMaxEntrySize) return std::nullopt;
  // 1000 compressed bytes may declare at most 1001 * 1100 = 1101100. The added one leaves some
  // room for the tiniest streams.
  if (entry.size > (entry.compressedSize + 1) * kMaxDeflateRatio) return std::nullopt;
  return inflate_exact(d + start, csize, entry.size);
}

}  // namespace varnel::quicklook
