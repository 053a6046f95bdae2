// A lexical shortlist (Marian's binary layout): for a source sentence, the
// target ids the decoder scores. Read-only after loading; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pemlox/outcome.h"

namespace varnel::pemlox::shortlist {

class Shortlist {
 public:
  // Reads the whole file; a read error or a file too short for its two
  // arrays is the error text.
  static Outcome<Shortlist, std::string> load(const std::filesystem::path& path);
  static Outcome<Shortlist, std::string> from_bytes(std::span<const std::uint8_t> bytes);

  // Ascending distinct ids: the first `first_count`, each source id's
  // candidates (and the id itself when `include_source`), padded to a
  // multiple of 8 with the next ids from `first_count` up, never reaching
  // `vocab_size` (the padding stops short there instead).
  std::vector<std::uint32_t> candidates(std::span<const std::uint32_t> source_ids, bool include_source,
                                        std::uint64_t vocab_size = UINT64_MAX) const;

  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> ids;
  std::uint32_t first_count = 0;
};

}  // namespace varnel::pemlox::shortlist
