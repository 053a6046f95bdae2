/*
 * Cuts UTF-8 text into trimmed sentence spans and later splices translations back between the
 * source text around them. `sentences` takes each neighbouring pair of offsets from `boundaries`,
 * trims that piece and drops it when nothing is left. `reassemble` counts on spans that ascend, do
 * not overlap and were taken from the same text, since it copies the gaps by byte offset.
 */
#include "pemlox/segment.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <mutex>

#include "base/utf8.h"

namespace varnel::pemlox::segment {
namespace {

// Building the rules is the costly part; each call clones the prototype.
std::unique_ptr<icu::BreakIterator> sentence_iterator() {
  static std::once_flag once;
  static icu::BreakIterator* prototype = nullptr;
  std::call_once(once, [] {
    UErrorCode st = U_ZERO_ERROR;
    prototype = icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), st);
    // The once flag is spent even when creation fails, so the null prototype stays and each later
    // call gets a null iterator.
    if (U_FAILURE(st)) {
      delete prototype;
      prototype = nullptr;
    }
  });
  return std::unique_ptr<icu::BreakIterator>(prototype ? prototype->clone() : nullptr);
}

}  // namespace

std::vector<std::size_t> IcuSegmenter::boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  if (text.empty()) return out;
  auto it = sentence_iterator();
  UErrorCode st = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &st);
  // Without an iterator or a UText the whole text counts as one sentence.
  if (!it || U_FAILURE(st)) {
    utext_close(ut);
    return {0, text.size()};
  }
  it->setText(ut, st);
  for (std::int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
    out.push_back(static_cast<std::size_t>(b));
  utext_close(ut);
  // Both ends must be present, or the pairs in `sentences` would miss the head or tail of the
  // text.
  if (out.empty() || out.front() != 0) out.insert(out.begin(), 0);
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

std::vector<Span> IcuSegmenter::sentences(std::string_view text) const {
  std::vector<Span> spans;
  auto b = boundaries(text);
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    std::string_view piece = text.substr(b[i], b[i + 1] - b[i]);
    std::string_view trimmed = base::trim_white_space(piece);
    if (trimmed.empty()) continue;
    // `trimmed` points into `piece`, so the pointer difference is the count of leading white space
    // bytes: " Hi. " at offset 10 gives the span 11 to 14.
    const std::size_t s = b[i] + static_cast<std::size_t>(trimmed.data() - piece.data());
    spans.push_back({s, s + trimmed.size()});
  }
  return spans;
}

std::string reassemble(std::string_view text, const std::vector<Span>& spans,
                       const std::vector<std::string>& translations) {
  if (spans.empty()) return std::string(text);
  std::string out(text.substr(0, spans[0].start));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) out += text.substr(spans[i - 1].end, spans[i].start - spans[i - 1].end);
    if (i < translations.size())
      out += translations[i];
    else
      out += text.substr(spans[i].start, spans[i].end - spans[i].start);
  }
  out += text.substr(spans.back().end);
  return out;
}

}  // namespace varnel::pemlox::segment
