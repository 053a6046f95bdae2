// Argument decoding shared by the translation commands: records decoded by
// their own from_json, with the shell's argument message on failure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"
#include "translate/glossary.h"

namespace varnel::translate {

// Decodes a record argument with `decode`, turning its errors into the
// shell's argument message.
template <class T, class F>
T decode_arg(Call& c, std::string_view key, const json& value, F decode) {
  try {
    return decode(value);
  } catch (const std::exception& e) {
    c.args.fail(key, e.what());
  }
}

inline const json& required_arg(Call& c, std::string_view key) {
  const json& v = c.args.raw(key);
  if (v.is_null())
    c.args.fail(key, "command " + std::string(c.info.name) + " missing required key " + std::string(key));
  return v;
}

// The optional `glossary` list; absent or null reads as empty.
inline std::vector<GlossaryTerm> glossary_arg(Call& c) {
  const json& raw = c.args.raw("glossary");
  if (raw.is_null()) return {};
  return decode_arg<std::vector<GlossaryTerm>>(c, "glossary", raw, [](const json& v) {
    if (!v.is_array()) throw std::invalid_argument("invalid type: expected a sequence");
    return v.get<std::vector<GlossaryTerm>>();
  });
}

}  // namespace varnel::translate
