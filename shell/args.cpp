/*
 * Finds a command's arguments by key and words the errors for those that can't be used. The typed
 * readers in the header go through lookup(), which moves a cursor along the command's key table,
 * and failures leave as ArgError.
 */
#include "shell/args.h"

namespace varnel {

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return m;
}

void Args::fail(std::string_view key, std::string_view reason) const {
  throw ArgError(invalid_args_message(info_.name, key, reason));
}

// Keys may be skipped but not revisited: with keys a, b, c, reading a then c is fine, and reading
// b afterwards throws logic_error.
const json* Args::lookup(std::string_view key) {
  // Keys must be asked for in table order; anything else is a handler bug
  // that would change which missing key the user is told about.
  std::size_t i = next_key_;
  while (i < info_.keys.size() && info_.keys[i] != key) ++i;
  if (i == info_.keys.size())
    throw std::logic_error("command " + std::string(info_.name) + " read key " + std::string(key) +
                           " out of table order");
  next_key_ = i + 1;
  if (!payload_)
    fail(key, "command " + std::string(info_.name) + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  // A payload that isn't an object counts as having no keys, so req() reports a missing key and
  // opt() returns nothing.
  if (!payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  if (it == payload_->end()) return nullptr;
  return &*it;
}

const json& Args::raw(std::string_view key) {
  // Static, so the returned reference stays valid after the call.
  static const json kNull;
  const json* v = lookup(key);
  return v ? *v : kNull;
}

std::string Args::type_phrase(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      // dump() adds the quotes and escapes, so the text abc reads: string "abc".
      return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return v.type_name();
  }
}

}  // namespace varnel
