// Name rules shared by every listing, scan, reader and tool.
//
// The library keeps no database: numbers, volume markers, extensions and
// media types are read from file and entry names each time they are needed.
// Everything here is pure, locale-free and safe from any thread. Lower-casing
// is ASCII-only: A-Z become a-z, every other byte (all non-ASCII text
// included) is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace varnel::library {

std::string ascii_lower(std::string_view s);
using base::is_valid_utf8;

// The first run of ASCII digits and dots, trailing dots dropped, read as a
// decimal number; absent when there is no digit or the run does not parse
// ('1.2.3 v4' gives absent, never 4). Only the first run is ever read.
std::optional<double> parse_num(std::string_view name);

// A volume marker ("volume", "vol", "tome", "tomo", "v", "t") as a whole
// token followed by a token holding a number, or a marker glued to digits
// ('v05'); tokens are runs of ASCII letters and digits. The last match wins.
std::optional<double> marker_volume_num(std::string_view name);

// The marker's number; else, for names whose plain number is 0, the number
// in the first parenthesis ('Series 000 (12)' gives 12); else the plain
// number; else `fallback`.
double parse_volume_num(std::string_view name, long long fallback);

// Holds a digit and contains "chapter", "cap", "episode" or "episodio", or
// begins with "ch" (all ASCII case-insensitive).
bool is_chapter_like_name(std::string_view name);

// Lower-case ASCII letters and digits, every other run of characters one
// "-", no "-" at either end; "series" when nothing is left.
std::string slugify(std::string_view title);

// Characters a file or folder name taken from outside never keeps: the C0
// and C1 controls with DEL, and the bidirectional marks, embeddings,
// overrides and isolates that make a name read otherwise than it sorts.
bool is_control_char(std::uint32_t cp);
bool is_bidi_control(std::uint32_t cp);

// `name` cut to at most `bytes` bytes at a character boundary; with
// `keep_extension`, an extension of up to 16 bytes after the last "." stays.
std::string cut_name_bytes(std::string name, std::size_t bytes, bool keep_extension);

// The extension of the final path component lower-cased, without the dot;
// empty when there is none ('.hidden', 'name', 'name.') or it is not UTF-8.
std::string ext_lower(std::string_view path);

// The page images and the chapter archives the listings take, by their
// lower-case extensions without the dot.
inline constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "webp", "gif", "avif", "bmp"};
inline constexpr std::string_view kChapterArchiveExtensions[] = {"cbz", "zip", "cbr", "rar", "7z"};
bool is_image_ext(std::string_view ext);
bool is_chapter_archive_ext(std::string_view ext);

// The whole name ends with one of the image extensions after a ".", in any
// case. Works on entry names with folders ('ch1/001.JPG').
bool is_image_name(std::string_view name);

// "image/png", "image/webp", "image/gif", "image/avif", "image/bmp" by the
// name's ending; "image/jpeg" for everything else.
const char* mime_for_name(std::string_view name);

// Operating-system metadata that must never become a page or a chapter:
// a name, or any "/"-separated component of it, that begins with "." or is
// "__MACOSX" (AppleDouble "._001.jpg" files and their "__MACOSX/" tree).
bool is_metadata_name(std::string_view name);

// A page of an archive or folder: an image name that is not metadata.
inline bool is_page_entry(std::string_view name) { return is_image_name(name) && !is_metadata_name(name); }

// The archive kinds the page readers open.
enum class ArchiveKind {
  Zip,
  Rar,
  SevenZip,
  Tar,
  TarGz,
  TarBz2,
  TarZ,
  Gzip,
  Bzip2,
  Compress,
  Lha,
  Ace,
  Arj,
  Arc,
  Zoo,
  Squeeze,
  Sqz,
  Ha,
  Hyp,
  Ice,
  PackIce,
  Jar,
  Uc2,
};

// The extension is "cbz" or "zip" (any case).
bool is_zip_archive(std::string_view path);

// By file name: "7z", "cbr"/"rar" and "zip"/"cbz" first, then compound tar
// names (".tar.gz" …) and the usual extensions of older formats.
std::optional<ArchiveKind> archive_format_for_path(std::string_view path);

// Whether archive entry `entry` belongs to the chapter described by the
// three `Chapter` fields of the same names (see chapters.h). Metadata
// entries (is_metadata_name) belong to no chapter.
bool entry_in_chapter(std::string_view entry, const std::optional<std::string>& inner, bool takes_root_entries,
                      bool by_prefix);

// The cover entry of an organized volume: a final component that begins
// with "!0000_cover" (it sorts before every page).
bool is_cover_entry_name(std::string_view entry);

// A top-level page name the organizer writes: digits, "_", digits, "_" and
// a non-empty own name ("001_0001_a.jpg"). Only these divide a volume into
// page groups, so a chapter whose pages are "001_abc.jpg", "002_abc.jpg"
// stays one chapter.
bool has_volume_page_shape(std::string_view name);

// A number as the labels write it: whole numbers without a fraction
// ("3"), others in shortest plain decimal form ("2.5", "0.00005").
std::string format_number(double n);

}  // namespace varnel::library
