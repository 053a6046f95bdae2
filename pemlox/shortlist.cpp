/*
 * Loads two arrays from a binary file and uses them to pick the target ids for a sentence. For a
 * source id s, `offsets[s]` and `offsets[s + 1]` bound its candidates in `ids`, and a sorted set
 * merges them with the fixed first ids before padding.
 */
#include "pemlox/shortlist.h"

#include <cstring>
#include <set>

#include "base/little_endian.h"
#include "pemlox/model_files.h"

namespace varnel::pemlox::shortlist {
namespace {

using base::le64;

}  // namespace

Outcome<Shortlist, std::string> Shortlist::load(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return err(bytes.error());
  return from_bytes(*bytes);
}

Outcome<Shortlist, std::string> Shortlist::from_bytes(std::span<const std::uint8_t> b) {
  const std::string truncated = "shortlist file is truncated";
  if (b.size() < 48) return err(truncated);
  const std::uint64_t first = le64(b.data() + 16), a = le64(b.data() + 32), n = le64(b.data() + 40);
  const std::uint64_t room = b.size() - 48;
  // Dividing the room instead of multiplying the counts keeps huge counts from overflowing. The
  // first test must pass before `room - a * 8` is formed, or it would wrap. With 16 bytes of room
  // and a = 1, n may be at most 2.
  if (a > room / 8 || n > (room - a * 8) / 4) return err(truncated);
  Shortlist s;
  s.first_count = static_cast<std::uint32_t>(first);
  s.offsets.resize(a);
  s.ids.resize(n);
  if (a) std::memcpy(s.offsets.data(), b.data() + 48, a * 8);  // little-endian host
  if (n) std::memcpy(s.ids.data(), b.data() + 48 + a * 8, n * 4);
  return s;
}

std::vector<std::uint32_t> Shortlist::candidates(std::span<const std::uint32_t> source_ids, bool include_source,
                                                 std::uint64_t vocab_size) const {
  std::set<std::uint32_t> set;
  for (std::uint32_t i = 0; i < first_count && i < vocab_size; ++i) set.insert(i);
  for (auto s : source_ids) {
    if (include_source) set.insert(s);
    // Widened to 64 bits so that the largest id does not wrap to 0 when 1 is added.
    if (std::uint64_t(s) + 1 < offsets.size()) {
      // A reversed range, or one past the ids array, is cut to what exists.
      const std::uint64_t lo = offsets[s], hi = std::min<std::uint64_t>(offsets[s + 1], ids.size());
      for (std::uint64_t i = lo; i < hi; ++i) set.insert(ids[i]);
    }
  }
  // An id already in the set leaves its size unchanged, so the loop just moves on: with
  // `first_count` 2 and {0, 1, 5}, it adds 2, 3, 4, 6 and 7 to reach eight.
  for (std::uint64_t next = first_count; set.size() % 8 != 0 && next < vocab_size && next <= UINT32_MAX; ++next)
    set.insert(static_cast<std::uint32_t>(next));
  return {set.begin(), set.end()};
}

}  // namespace varnel::pemlox::shortlist
