// Name helpers of the page editor, on entry names and on full path texts
// alike: the last component is what follows the last "/" or "\". Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::page_edit {

// The last component's extension, ASCII lower-cased: the text after its
// last "." ("" when it has none, when that "." is its first character, or
// when the text is not UTF-8). "a/P01.JPG" gives "jpg".
std::string ext_of(std::string_view name);

// The name up to its last component's last "." plus "." and `ext`; the
// whole name plus "." and `ext` when the component has no ".".
std::string with_ext(std::string_view name, std::string_view ext);

// `sub` inserted before the last component's last "." ("012.jpg", "1" gives
// "012.1.jpg"); appended after a "." when the component has none.
std::string sub_name(std::string_view name, std::string_view sub);

// sub_name with `n` in decimal: the halves of a split page are 1 and 2.
std::string split_name(std::string_view name, std::uint8_t n);

// The last component ("" when the name ends in a separator).
std::string_view last_component(std::string_view name);

}  // namespace varnel::page_edit
