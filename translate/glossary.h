// One glossary entry of a series as a translation request carries it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace varnel::translate {

struct GlossaryTerm {
  std::string from;  // as written in the source language
  std::string to;    // its fixed translation; empty keeps the term unchanged
};

// `from` is required (its absence throws a missing-field error); `to` reads
// as empty when absent.
inline void from_json(const nlohmann::ordered_json& j, GlossaryTerm& t) {
  if (!j.is_object() || !j.contains("from")) throw std::invalid_argument("missing field `from`");
  t.from = j.at("from").get<std::string>();
  t.to = j.contains("to") && !j.at("to").is_null() ? j.at("to").get<std::string>() : std::string();
}

}  // namespace varnel::translate
