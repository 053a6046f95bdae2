/*
 * Splits and rebuilds names as plain text, without looking at the file system. Dots are searched
 * for in the last component only, so a dot in a folder name, as in "a.b/c", is not taken for an
 * extension.
 */
#include "page_edit/names.h"

#include "library/model/names.h"

namespace varnel::page_edit {

std::string_view last_component(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

namespace {

// Where the last component's last "." stands in `name`, or npos.
std::size_t last_dot(std::string_view name) {
  auto last = last_component(name);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // Turns a position in the component into one in the name: for "a/b.jpg" that is 7 - 5 + 1 = 3.
  return name.size() - last.size() + dot;
}

}  // namespace

std::string ext_of(std::string_view name) {
  auto last = last_component(name);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || last == "..") return {};
  auto ext = last.substr(dot + 1);
  if (!library::is_valid_utf8(ext)) return {};
  return library::ascii_lower(ext);
}

std::string with_ext(std::string_view name, std::string_view ext) {
  // Unlike ext_of, this also cuts at a leading dot: ".jpg" with "png" gives ".png".
  auto dot = last_dot(name);
  std::string out(dot == std::string_view::npos ? name : name.substr(0, dot));
  out += '.';
  out += ext;
  return out;
}

std::string sub_name(std::string_view name, std::string_view sub) {
  auto dot = last_dot(name);
  if (dot == std::string_view::npos) {
    std::string out(name);
    out += '.';
    out += sub;
    return out;
  }
  std::string out(name.substr(0, dot));
  out += '.';
  out += sub;
  out += name.substr(dot);
  return out;
}

std::string split_name(std::string_view name, std::uint8_t n) { return sub_name(name, std::to_string(n)); }

}  // namespace varnel::page_edit
