/*
 * Holds the entry-level rules shared by code that writes a page archive: how image bytes become a
 * stored entry, which names count as ComicInfo.xml or as a cover, and how the ComicInfo text is
 * brought up to date. The text is edited by searching for literal tags, without an XML parser, and
 * the functions keep no state between calls.
 */
#include "page_edit/archive_entries.h"

#include <memory>

#include "library/model/names.h"
#include "page_edit/names.h"

namespace varnel::page_edit {

Result<void> write_stored(library::archive::ZipWriter& zip, std::string_view name, std::string bytes,
                          library::archive::ZipWriter::Written written) {
  // The shared pointer keeps the lambda copyable, and the bytes leave it by move, so only its
  // first call yields them.
  auto held = std::make_shared<std::string>(std::move(bytes));
  return zip.add(
      name, [held]() -> Result<std::string> { return std::move(*held); }, false, std::move(written));
}

bool is_comicinfo(std::string_view name) {
  auto last = last_component(name);
  return last.size() == 13 && library::is_valid_utf8(last) && library::ascii_lower(last) == "comicinfo.xml";
}

std::string update_comicinfo(std::string text, std::uint64_t count) {
  const auto open = text.find("<Pages>");
  const auto close = text.find("</Pages>");
  if (open != std::string::npos && close != std::string::npos) {
    // If the closing tag comes first, the text keeps both tags and the empty forms below aren't
    // tried either.
    if (open < close) {
      // 8 is the length of "</Pages>"; the line breaks after it go too, so no blank line is left
      // behind.
      auto end = close + 8;
      while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) ++end;
      text.erase(open, end - open);
    }
  } else if (auto empty = text.find("<Pages/>"); empty != std::string::npos) {
    text.erase(empty, 8);
  } else if (auto spaced = text.find("<Pages />"); spaced != std::string::npos) {
    text.erase(spaced, 9);
  }
  const std::string element = "<PageCount>" + std::to_string(count) + "</PageCount>";
  const auto pc_open = text.find("<PageCount>");
  const auto pc_close = text.find("</PageCount>");
  if (pc_open != std::string::npos && pc_close != std::string::npos && pc_open < pc_close) {
    // 12 is the length of "</PageCount>", so with count 21 "<PageCount>20</PageCount>" is replaced
    // whole.
    text.replace(pc_open, pc_close + 12 - pc_open, element);
  } else if (auto end = text.rfind("</ComicInfo>"); end != std::string::npos) {
    text.insert(end, "  " + element + "\n");
  }
  return text;
}

bool is_cover_entry(std::string_view name) {
  auto last = library::ascii_lower(last_component(name));
  if (!library::is_image_name(last)) return false;
  return last.starts_with("cover") || (last.size() > 10 && last.starts_with("!0000_cover"));
}

}  // namespace varnel::page_edit
