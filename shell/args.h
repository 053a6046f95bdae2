// Typed decoding of one command's argument object.
//
// Handlers read their arguments in the table's key order with req<T>() and
// opt<T>(); the first failure throws ArgError carrying the complete message
// for the interface, and the dispatcher answers with it without running the
// rest of the handler. An optional argument sent as null is absent; keys not
// asked for are ignored. Integers are range-checked for their width.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/command_table.h"

namespace varnel {

using json = nlohmann::ordered_json;

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason);

class Args {
 public:
  // `payload` is null when the call carried raw bytes instead of an object.
  Args(const CommandInfo& info, const json* payload) : info_(info), payload_(payload) {}

  template <class T>
  T req(std::string_view key) {
    const json* v = lookup(key);
    if (!v) fail(key, "command " + std::string(info_.name) + " missing required key " + std::string(key));
    return convert<T>(key, *v);
  }

  template <class T>
  std::optional<T> opt(std::string_view key) {
    const json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  // The raw JSON value (null when absent), for records decoded by a feature.
  const json& raw(std::string_view key);

  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

  // How decoding errors name a JSON value ("floating point `1.5`", "map" …),
  // for features that decode their own records.
  static std::string type_phrase(const json& v);

 private:
  const json* lookup(std::string_view key);

  template <class T>
  T convert(std::string_view key, const json& v) {
    try {
      if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        return to_integer<T>(key, v);
      } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) fail(key, "invalid type: " + type_phrase(v) + ", expected f64");
        return v.get<T>();
      } else {
        return v.get<T>();
      }
    } catch (const json::exception& e) {
      fail(key, e.what());
    }
  }

  template <class T>
  T to_integer(std::string_view key, const json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        fail(key, "invalid value: integer `" + std::to_string(u) + "`, expected " + width_name<T>());
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) fail(key, "invalid value: integer `" + std::to_string(s) + "`, expected " + width_name<T>());
      } else {
        if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          fail(key, "invalid value: integer `" + std::to_string(s) + "`, expected " + width_name<T>());
      }
      return static_cast<T>(s);
    }
    fail(key, "invalid type: " + type_phrase(v) + ", expected " + width_name<T>());
  }

  template <class T>
  static std::string width_name() {
    return std::string(std::is_unsigned_v<T> ? "u" : "i") + std::to_string(sizeof(T) * 8);
  }

  const CommandInfo& info_;
  const json* payload_;
  std::size_t next_key_ = 0;
};

}  // namespace varnel
