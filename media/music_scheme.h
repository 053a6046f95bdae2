// Answers of the `music` URL scheme: sound files under the music folders,
// one byte range at a time (2 MiB at most), and a track's picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/scheme.h"

namespace varnel::music {

struct ByteRange {
  std::uint64_t start = 0, end = 0;  // both inclusive
};

// The first range of a Range header value against a file of `size`
// bytes; none when it is malformed or unsatisfiable.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size);

inline constexpr std::uint64_t kRangeCap = 2 * 1024 * 1024;

SchemeResponse scheme_response(const SchemeRequest& request);
SchemeResponse status(int code);

}  // namespace varnel::music
