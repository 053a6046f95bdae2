// Sentences of a text and putting translated sentences back into it.
//
// `IcuSegmenter` finds boundaries with ICU's default sentence rules (no
// language tailoring) over the UTF-8 bytes directly. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::pemlox::segment {

// Byte offsets of one sentence, end exclusive, trimmed of white space.
struct Span {
  std::size_t start, end;
  bool operator==(const Span&) const = default;
};

class Segmenter {
 public:
  virtual ~Segmenter() = default;
  virtual std::vector<Span> sentences(std::string_view text) const = 0;
};

class IcuSegmenter : public Segmenter {
 public:
  std::vector<Span> sentences(std::string_view text) const override;
  // The raw boundaries as byte offsets, 0 and the text's length included.
  static std::vector<std::size_t> boundaries(std::string_view text);
};

// The text before the first span, each translation with the source text
// between spans kept between them, then the text after the last span. A
// span without a translation keeps its source text.
std::string reassemble(std::string_view text, const std::vector<Span>& spans,
                       const std::vector<std::string>& translations);

}  // namespace varnel::pemlox::segment
