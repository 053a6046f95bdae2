// The files of the translation notes and of the saved translations: their
// hashed names, a strict reader and the replace-by-rename writer.
//
// A store file is read whole and decoded strictly: one JSON value, white
// space around it allowed, no key twice within one object. It is written to
// NAME.json.tmp beside the target and renamed over it; a temporary file
// left by a failed write is simply overwritten by the next one. Pure
// functions over the file system; callers hold their store's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/read_file.h"
#include "shell/result.h"

namespace varnel::store_files {

using json = nlohmann::ordered_json;

// 64-bit FNV-1a of `bytes` as 16 lower-case hex digits.
std::string fnv_name(std::string_view bytes);

using base::read_file;

// One JSON value, or none for a syntax error, invalid UTF-8, trailing
// bytes or a key repeated within one object.
std::optional<json> parse_strict(std::string_view text);

// The record stored in `path` decoded as T, or none when the file is
// missing, not strict JSON or of the wrong shape.
template <class T>
std::optional<T> read_record(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_strict(*bytes);
  if (!value) return std::nullopt;
  try {
    return value->template get<T>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `value` serialized: compact, or with `indent` spaces per level. Invalid
// UTF-8 in texts becomes U+FFFD instead of failing.
std::string dump(const json& value, int indent = -1);

// "NAME.json.tmp" beside "NAME.json".
std::filesystem::path temp_path(const std::filesystem::path& target);

// Writes `bytes` to the temporary file and renames it over `target`. A
// failure answers the system's text with its error number.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// The system's text for `ec` with its error number: "No such file or
// directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// Seconds since 1970-01-01 UTC; 0 when the clock is earlier.
std::uint64_t unix_now();

// Reads member `key` of a store record into `field` (an unsigned number, a
// text, or a list of them or of text pairs). An absent key keeps the
// field's value; a wrong type throws std::invalid_argument.
template <class T>
void member(const json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (!it->is_number_unsigned()) throw std::invalid_argument(key);
    field = it->get<std::uint64_t>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::invalid_argument(key);
    field = it->get<std::string>();
  } else {
    if (!it->is_array()) throw std::invalid_argument(key);
    field.clear();
    for (const auto& v : *it) {
      typename T::value_type item;
      if constexpr (std::is_same_v<typename T::value_type, std::pair<std::string, std::string>>) {
        if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) throw std::invalid_argument(key);
        item = {v[0].get<std::string>(), v[1].get<std::string>()};
      } else if constexpr (std::is_same_v<typename T::value_type, std::uint64_t>) {
        if (!v.is_number_unsigned()) throw std::invalid_argument(key);
        item = v.get<std::uint64_t>();
      } else {
        if (!v.is_string()) throw std::invalid_argument(key);
        item = v.get<std::string>();
      }
      field.push_back(std::move(item));
    }
  }
}

}  // namespace varnel::store_files
