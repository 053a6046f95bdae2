/*
 * Decodes the page selections sent by the interface and decides whether a named page or archive
 * may be touched. Decoding stops at the first bad item, so a caller gets the complete list or an
 * error. The refusal checks return a reason as text, and no value means permission. They look at
 * the file system as it is at that moment and hold nothing open.
 */
#include "tools/dedup/selection.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "base/errno_text.h"
#include "library/model/names.h"
#include "shell/args.h"

namespace varnel::dedup {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

Result<PageSel> one_selection(const ojson& v) {
  constexpr const char* kExpect = "expected struct PageSel";
  PageSel s;
  auto text = [](const ojson& f, const char* key, std::string& out) -> Result<void> {
    if (!f.is_string()) return fail("invalid type: " + Args::type_phrase(f) + ", expected a string for `" + key + "`");
    out = f.get<std::string>();
    return {};
  };
  auto flag = [](const ojson& f, bool& out) -> Result<void> {
    if (!f.is_boolean()) return fail("invalid type: " + Args::type_phrase(f) + ", expected a boolean for `inArchive`");
    out = f.get<bool>();
    return {};
  };
  if (v.is_object()) {
    // All keys are checked before any type, and this must come first: operator[] on a const object
    // has undefined behaviour for an absent key. Extra keys are ignored.
    for (const char* key : {"chapterPath", "entry", "inArchive"})
      if (!v.contains(key)) return fail(std::string("missing field `") + key + "`");
    if (auto r = text(v["chapterPath"], "chapterPath", s.chapter_path); !r) return fail(r.error());
    if (auto r = text(v["entry"], "entry", s.entry); !r) return fail(r.error());
    if (auto r = flag(v["inArchive"], s.in_archive); !r) return fail(r.error());
    return s;
  }
  if (v.is_array()) {
    if (v.size() != 3) return fail("invalid length " + std::to_string(v.size()) + ", " + kExpect + " with 3 elements");
    if (auto r = text(v[0], "chapterPath", s.chapter_path); !r) return fail(r.error());
    if (auto r = text(v[1], "entry", s.entry); !r) return fail(r.error());
    if (auto r = flag(v[2], s.in_archive); !r) return fail(r.error());
    return s;
  }
  return fail("invalid type: " + Args::type_phrase(v) + ", " + kExpect);
}

// `inner` lies below `outer` (both resolved), compared by components.
bool below(const fs::path& outer, const fs::path& inner) {
  // The walk stops at the first difference or at the end of the shorter path. /s/ch1 against
  // /s/ch10 stops at the last component, so it does not match as a text prefix would. Equal paths
  // do match, which admits pages lying directly in the chapter folder.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

Result<std::vector<PageSel>> selections_from_json(const ojson& value) {
  if (!value.is_array()) return fail("invalid type: " + Args::type_phrase(value) + ", expected a sequence");
  std::vector<PageSel> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto s = one_selection(item);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::optional<std::string> loose_page_refusal(const fs::path& chapter, const fs::path& file, Use use) {
  const fs::path name = file.filename();
  if (!library::is_image_name(name.native())) return "not an image page";
  std::error_code ec;
  const fs::path folder = fs::canonical(chapter, ec);
  if (ec) return ec.message();
  // A bare "003.jpg" has an empty parent, which canonical cannot resolve, so the current folder
  // stands in for it.
  const fs::path holder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // canonical needs an existing path: a Read fails here if the file is gone, a Remove only if its
  // folder is.
  const fs::path resolved = use == Use::Read ? fs::canonical(file, ec) : fs::canonical(holder, ec);
  if (ec) return ec.message();
  if (!below(folder, use == Use::Read ? resolved.parent_path() : resolved))
    return "it is not inside its chapter folder";
  return std::nullopt;
}

std::optional<std::string> archive_refusal(const fs::path& archive) {
  if (!library::is_zip_archive(archive.native())) return "only CBZ and ZIP archives can be rewritten";
  return std::nullopt;
}

Result<library::archive::ZipReader> open_zip(const fs::path& archive) {
  if (auto reader = library::archive::ZipReader::open(archive)) return std::move(*reader);
  // Say why, as the system or libzip puts it.
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(base::errno_text(errno));
  int code = 0;
  // On success libzip owns the descriptor and zip_discard closes it; on failure it still belongs
  // to this function, hence the close below.
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (za) {
    zip_discard(za);
    code = ZIP_ER_NOZIP;  // libzip reads it, but not as a page archive
  } else {
    ::close(fd);
  }
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  // Copied before zip_error_fini, which frees the text held by err.
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return fail(text);
}

}  // namespace varnel::dedup
