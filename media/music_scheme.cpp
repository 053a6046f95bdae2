/*
 * Answers one request of the `music` scheme with a stretch of a sound file or with a picture for
 * it. scheme_response decodes the path from the query and stops at the first test it fails:
 * decoding, control characters, audio extension, "..", the roots by text, the roots by real path.
 * Only then do picture or sound touch the contents, and both sound files and folder pictures are
 * opened through open_regular. Refusals are bare codes from status(), except 416, which also
 * carries the file's size. No state is kept here between requests.
 */
#include "media/music_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/read_file.h"
#include "base/utf8.h"
#include "library/reader/b64url.h"
#include "media/music.h"

namespace varnel::music {
namespace fs = std::filesystem;

namespace {

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Plain decimal digits after at most one '+'. An empty text, a lone '+', a minus sign or an inner
// blank gives none.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, since the product itself would wrap. With v =
    // 1844674407370955161 a digit 5 still passes and gives the largest 64-bit value, while a digit
    // 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct Query {
  std::string p;
  bool art = false;
};

// Values are taken raw, without percent decoding. A repeated `p` leaves the last one standing;
// `art` is set by the exact piece "art=1" and nothing later clears it. Without a '?' the result is
// an empty `p`.
Query read_query(const std::string& uri) {
  Query q;
  auto mark = uri.find('?');
  if (mark == std::string::npos) return q;
  std::string_view rest(uri);
  rest.remove_prefix(mark + 1);
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      auto name = piece.substr(0, eq);
      if (name == "p") q.p = std::string(piece.substr(eq + 1));
      if (piece == "art=1") q.art = true;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

// Path components without empty and "." ones.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    // The last part has no slash after it, so the end of the text stands in for one; i then lands
    // one past the size and the loop stops.
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = slash + 1;
  }
  return out;
}

// Compares whole components, so "/music" covers "/music/a.mp3" but not "/music2/a.mp3". The first
// characters are compared separately because components() drops the leading slash and would make
// "music" and "/music" equal. The test is textual: ".." is not resolved, so the caller has to
// refuse it beforehand.
bool covers(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty() || (root.front() == '/') != (path.front() == '/')) return false;
  auto r = components(root), p = components(path);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return false;
  return true;
}

// The real path's components, or none when it cannot be resolved.
std::optional<std::vector<std::string>> real_components(const std::string& path) {
  // With a null buffer realpath allocates the result, which must go back through free. It follows
  // every link and fails when the path does not exist.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string s(real);
  std::free(real);
  return components(s);
}

bool real_path_inside(const std::string& path, const std::vector<std::string>& roots) {
  auto target = real_components(path);
  if (!target) return true;  // a missing file is answered 404 by the open
  for (const auto& r : roots) {
    // The roots are resolved as well, so a root that is itself a link still matches its files. One
    // that cannot be resolved is skipped, and the size test keeps std::equal from reading past the
    // end of the target.
    auto root = real_components(r);
    if (!root || root->size() > target->size()) continue;
    if (std::equal(root->begin(), root->end(), target->begin())) return true;
  }
  return false;
}

const char* sound_type(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".m4a" || ext == ".alac") return "audio/mp4";
  if (ext == ".aac") return "audio/aac";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".ogg" || ext == ".oga") return "audio/ogg";
  if (ext == ".aif" || ext == ".aiff") return "audio/aiff";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".opus") return "audio/ogg; codecs=opus";
  return "application/octet-stream";
}

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// A control character anywhere in the path: NUL would cut it short at the
// open, past the audio-name test.
bool has_control(std::string_view path) {
  for (std::size_t i = 0, len = 0; i < path.size(); i += len) {
    // Code points are tested rather than bytes: "É" is C3 89 in UTF-8, and its second byte alone
    // would look like a control character. decode_utf8 sets `len`, which moves the loop on.
    std::uint32_t cp = base::decode_utf8(path, i, len);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

// The status for a path that is neither a regular file nor a folder (a
// FIFO, socket or device, whose open or read could block the worker), else
// none.
std::optional<int> special_file(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a link to a FIFO is refused like the FIFO. A failed stat gives none and
  // leaves the answer to whatever opens the path next.
  if (::stat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  return 403;
}

// Opens a regular file for reading without blocking on anything else, its
// metadata in `st`; -1 with the answer's status in `refused` otherwise.
int open_regular(const fs::path& p, struct stat& st, int& refused) {
  if (auto s = special_file(p)) {
    refused = *s;
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting if a FIFO took the file's place after the first look.
  // The fstat then examines what was really opened, so type and size belong to the same file as
  // the descriptor.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  // Swapped for something else between the two looks, or not there at all.
  refused = fd >= 0 && !S_ISDIR(st.st_mode) ? 403 : 404;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is simply repeated; another error discards what was gathered
    // so far.
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return std::nullopt;
    if (k == 0) return out;
    out.append(buf, static_cast<std::size_t>(k));
  }
}

// A picture inside the file wins over one in its folder. The folder picture is a new path that
// scheme_response has not tested, so it goes through the real-path test and open_regular itself.
SchemeResponse picture(const fs::path& p, const std::vector<std::string>& roots) {
  // The tag reader would wait on a FIFO for ever.
  if (auto s = special_file(p)) return status(*s);
  SchemeResponse r;
  if (auto pic = embedded_picture(p)) {
    r.set_header("Content-Type", pic->mime.empty() ? "image/jpeg" : pic->mime);
    r.body = std::move(pic->bytes);
  } else {
    auto art = folder_art(p.parent_path());
    if (!art) return status(404);
    // "cover.jpg" may be a link to anywhere.
    if (!real_path_inside(art->string(), roots)) return status(403);
    struct stat st {};
    int refused = 404;
    int fd = open_regular(*art, st, refused);
    if (fd < 0) return status(refused);
    auto bytes = read_all(fd);
    ::close(fd);
    if (!bytes) return status(404);
    std::string ext = art->extension().string();
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    r.set_header("Content-Type", ext == ".png" ? "image/png" : "image/jpeg");
    r.body = std::move(*bytes);
  }
  // Only a picture that was found gets here, so refusals carry no caching header. 86400 seconds
  // are one day.
  r.set_header("Cache-Control", "max-age=86400");
  return r;
}

SchemeResponse sound(const fs::path& p, const SchemeRequest& request) {
  struct stat st {};
  int refused = 404;
  int fd = open_regular(p, st, refused);
  if (fd < 0) return status(refused);
  auto file = std::make_shared<FileBody>(fd, 0, 0);  // closes fd on every path
  std::uint64_t n = static_cast<std::uint64_t>(st.st_size);
  auto range_header = find_header(request.headers, "Range");
  // An unprintable Range counts as absent and gets the whole file with 200, while a printable one
  // that parse_range rejects gets 416.
  if (range_header && !visible_ascii(*range_header)) range_header.reset();
  SchemeResponse r;
  r.set_header("Content-Type", sound_type(p));
  r.set_header("Accept-Ranges", "bytes");
  if (range_header) {
    auto range = parse_range(*range_header, n);
    if (!range) {
      r.status = 416;
      r.set_header("Content-Range", "bytes */" + std::to_string(n));
      return r;
    }
    // Both ends are inclusive, hence the minus one. For "bytes=0-" on a file of 5000000 bytes the
    // range 0-4999999 is cut to 0-2097151, and Content-Length becomes 2097152.
    std::uint64_t end = std::min(range->end, range->start + kRangeCap - 1);
    // The range streams from the descriptor too: no buffer of its size.
    r.status = 206;
    r.set_header("Content-Range",
                 "bytes " + std::to_string(range->start) + "-" + std::to_string(end) + "/" + std::to_string(n));
    r.set_header("Content-Length", std::to_string(end - range->start + 1));
    // The body needs a descriptor of its own, because `file` closes fd when this function returns.
    r.file = std::make_shared<FileBody>(::dup(fd), range->start, end - range->start + 1);
    if (r.file->fd() < 0) return status(500);
    return r;
  }
  // The whole file streams from the open descriptor while it is sent.
  r.status = 200;
  r.set_header("Content-Length", std::to_string(n));
  r.file = std::make_shared<FileBody>(::dup(fd), 0, n);
  if (r.file->fd() < 0) return status(500);
  return r;
}

}  // namespace

// For a size of 1000, "bytes=200-" gives 200-999, "bytes=900-5000" gives 900-999 and "bytes=-300"
// gives the last 300 bytes, 700-999.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
  value = trim_ascii(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  // Further ranges are dropped unread, so even a malformed second one does not matter.
  if (auto comma = value.find(','); comma != std::string_view::npos) value = value.substr(0, comma);
  value = trim_ascii(value);
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = trim_ascii(value.substr(0, dash)), b = trim_ascii(value.substr(dash + 1));
  // Avoids the wrap of 0 - 1. An empty file still satisfies no range, since the final test refuses
  // a start that is not below the size.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  ByteRange r;
  if (!a.empty()) {
    auto start = read_number(a);
    if (!start) return std::nullopt;
    r.start = *start;
    if (b.empty()) {
      r.end = last;
    } else {
      auto end = read_number(b);
      if (!end) return std::nullopt;
      r.end = std::min(*end, last);
    }
  } else {
    if (b.empty()) return std::nullopt;
    auto suffix = read_number(b);
    if (!suffix) return std::nullopt;
    // A suffix longer than the file means the whole file. A suffix of 0 puts the start at the
    // size, which the final test refuses.
    r.start = *suffix > size ? 0 : size - *suffix;
    r.end = last;
  }
  if (r.start >= size || r.end < r.start) return std::nullopt;
  return r;
}

SchemeResponse status(int code) {
  SchemeResponse r;
  r.status = code;
  return r;
}

SchemeResponse scheme_response(const SchemeRequest& request) {
  Query q = read_query(request.uri);
  auto decoded = library::b64url_decode(q.p);
  if (!decoded || !base::is_valid_utf8(*decoded)) return status(404);
  const std::string& path = *decoded;
  if (has_control(path)) return status(403);
  fs::path p(path);
  if (!is_audio(p)) return status(403);
  // covers() would accept "/music/../etc/a.mp3" under "/music", because the leading components
  // agree.
  for (const auto& part : p)
    if (part == "..") return status(403);
  // Taken once, so the text test, the real-path test and the one for folder art all use the same
  // list even if the roots are replaced meanwhile.
  auto list = roots();
  bool inside = false;
  for (const auto& r : list)
    if (covers(r, path)) inside = true;
  if (!inside) return status(403);
  // The text test alone would let a link inside a root reach any file.
  if (!real_path_inside(path, list)) return status(403);
  return q.art ? picture(p, list) : sound(p, request);
}

}  // namespace varnel::music
