/*
 * Checks that a posted body is one of five image kinds and stores it in a temporary folder owned
 * by the object. save() rejects by size first, then asks image_extension() for a suffix, and only
 * then takes the lock, so creating the folder, numbering and writing happen for one upload at a
 * time. The declared type merely admits the upload; the leading bytes choose the suffix, and no
 * name from the client enters the path.
 */
#include "shell/hosts/loopback/upload.h"

#include <stdlib.h>

#include <array>
#include <fstream>
#include <system_error>

#include "shell/log.h"

namespace varnel::loopback {

namespace {

struct ImageType {
  std::string_view mime;
  std::string_view ext;
  bool (*starts)(std::string_view);
};

// substr() clamps to the length of s, so input shorter than the magic compares unequal instead of
// being read past its end.
bool starts_with_bytes(std::string_view s, std::string_view magic) { return s.substr(0, magic.size()) == magic; }

// RIFF is a container other formats share, so WebP also needs its tag at offset 8, after the
// four-byte size.
constexpr std::array<ImageType, 5> kTypes{{
    {"image/jpeg", "jpg", [](std::string_view b) { return starts_with_bytes(b, "\xFF\xD8\xFF"); }},
    {"image/png", "png", [](std::string_view b) { return starts_with_bytes(b, "\x89PNG\r\n\x1A\n"); }},
    {"image/webp", "webp",
     [](std::string_view b) { return starts_with_bytes(b, "RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP"; }},
    {"image/gif", "gif",
     [](std::string_view b) { return starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a"); }},
    {"image/bmp", "bmp", [](std::string_view b) { return starts_with_bytes(b, "BM"); }},
}};

}  // namespace

std::string image_extension(std::string_view content_type, std::string_view bytes) {
  // "image/png; charset=…" names the same type
  std::string_view mime = content_type.substr(0, content_type.find(';'));
  while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
  // A browser names the type from the file's extension, so a PNG saved as
  // .jpg arrives as image/jpeg: any of the five declared is enough, and the
  // bytes say which it is.
  bool declared = mime.empty() || mime == "application/octet-stream";
  for (const ImageType& t : kTypes) declared = declared || mime == t.mime;
  if (!declared) return {};
  for (const ImageType& t : kTypes)
    if (t.starts(bytes)) return std::string(t.ext);
  return {};
}

Uploads::~Uploads() {
  base::MutexLock lock(mu_);
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

Result<std::filesystem::path> Uploads::save(std::string_view content_type, std::string_view bytes) {
  if (bytes.empty()) return fail("The image is empty. Choose another file.");
  if (bytes.size() > kUploadLimit) return fail("The image is larger than 32 MB. Choose a smaller file.");
  const std::string ext = image_extension(content_type, bytes);
  if (ext.empty()) return fail("That file isn't a JPEG, PNG, WebP, GIF or BMP image. Choose an image file.");
  base::MutexLock lock(mu_);
  std::error_code ec;
  if (dir_.empty()) {
    // mkdtemp makes the folder readable by this user alone
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "varnel-uploads-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real name. On failure dir_
    // stays empty and the next upload tries again.
    if (ec || !mkdtemp(pattern.data())) {
      log_line("Loopback", "upload folder: " + std::generic_category().message(errno));
      return fail(
          "Couldn't keep the image for this session: the temporary folder can't be written. Check the free space.");
    }
    dir_ = pattern;
  }
  const std::filesystem::path path = dir_ / ("image-" + std::to_string(++serial_) + "." + ext);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a disk that fills up on the last bytes shows in the check
  // below.
  out.close();
  if (!out) {
    log_line("Loopback", "upload write failed: " + path.string());
    std::filesystem::remove(path, ec);
    return fail(
        "Couldn't keep the image for this session: the temporary folder can't be written. Check the free space.");
  }
  return path;
}

}  // namespace varnel::loopback
