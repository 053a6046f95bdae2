#include "pemlox/segment.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace varnel::pemlox::segment {
namespace {

// Building the rules is the costly part; each call clones the prototype.
std::unique_ptr<icu::BreakIterator> sentence_iterator() {
  static std::once_flag once;
  static icu::BreakIterator* prototype = nullptr;
  std::call_once(once, [] {
    UErrorCode st = U_ZERO_ERROR;
    prototype = icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), st);
    if (U_FAILURE(st)) {
      delete prototype;
      prototype = nullptr;
    }
  });
  return std::unique_ptr<icu::BreakIterator>(prototype ? prototype->clone() : nullptr);
}

bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::int32_t j = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), j, static_cast<std::int32_t>(s.size()), c);
  len = static_cast<std::size_t>(j) - i;
  return c >= 0 && u_isUWhiteSpace(c);
}

bool space_before(std::string_view s, std::size_t i, std::size_t& len) {
  std::int32_t j = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_PREV(s.data(), 0, j, c);
  len = i - static_cast<std::size_t>(j);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::vector<std::size_t> IcuSegmenter::boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  if (text.empty()) return out;
  auto it = sentence_iterator();
  UErrorCode st = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &st);
  if (!it || U_FAILURE(st)) {
    utext_close(ut);
    return {0, text.size()};
  }
  it->setText(ut, st);
  for (std::int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
    out.push_back(static_cast<std::size_t>(b));
  utext_close(ut);
  if (out.empty() || out.front() != 0) out.insert(out.begin(), 0);
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

std::vector<Span> IcuSegmenter::sentences(std::string_view text) const {
  std::vector<Span> spans;
  auto b = boundaries(text);
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    std::size_t s = b[i], e = b[i + 1], len;
    while (s < e && space_at(text, s, len)) s += len;
    while (e > s && space_before(text, e, len)) e -= len;
    if (s < e) spans.push_back({s, e});
  }
  return spans;
}

std::string reassemble(std::string_view text, const std::vector<Span>& spans,
                       const std::vector<std::string>& translations) {
  if (spans.empty()) return std::string(text);
  std::string out(text.substr(0, spans[0].start));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) out += text.substr(spans[i - 1].end, spans[i].start - spans[i - 1].end);
    if (i < translations.size()) out += translations[i];
    else out += text.substr(spans[i].start, spans[i].end - spans[i].start);
  }
  out += text.substr(spans.back().end);
  return out;
}

}  // namespace varnel::pemlox::segment
