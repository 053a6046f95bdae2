// The page cache key of one translation request:
// "{path}|{chapter}|{page}|{epoch}|{rtl}|{source}>{target}|{glossary hash}|{engine tag}",
// so a page edit (a new epoch), another direction, language pair, glossary
// or engine never meets an older result. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "translate/glossary.h"

namespace varnel::translate {

// SipHash-1-3 with a zero key over: the entry count as 64-bit little
// endian, then per entry `from`, 0xFF, `to`, 0xFF. Stable across runs
// (Python's hash() of the same bytes under PYTHONHASHSEED=0).
std::uint64_t glossary_hash(const std::vector<GlossaryTerm>& glossary);

// SipHash-1-3 with a zero key.
std::uint64_t siphash13(std::string_view bytes);

struct KeyParts {
  std::string_view path;
  std::uint64_t chapter_index = 0;
  std::uint64_t page_index = 0;
  std::uint64_t epoch = 0;
  bool rtl = false;
  std::string_view source;
  std::string_view target;
  std::uint64_t glossary_hash = 0;
  std::string_view engine_tag;  // "{model}@{url}", "offline" or empty for the system service
};

std::string page_key(const KeyParts& parts);

}  // namespace varnel::translate
