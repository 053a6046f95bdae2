/*
 * Turns a name template and the series data into the stem of a volume file, and finds a free name
 * when that stem is in use. The filled-in template goes through is_separator character by
 * character, then through the trimming at the end; copy_stem works on a finished stem and asks the
 * caller's test. Nothing is kept between calls.
 */
#include "tools/organize/volume_stem.h"

#include "library/model/folders.h"

namespace varnel::organize {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains its own placeholder
  // can't loop for ever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool is_separator(std::uint32_t cp) {
  switch (cp) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return cp <= 32 || (cp >= 127 && cp <= 159) || base::is_white_space(cp);
  }
}

}  // namespace

std::string volume_file_stem(const std::optional<std::string>& name_template, std::string_view series,
                             std::string_view slug, std::string_view volume_number) {
  std::string_view given = name_template ? base::trim_white_space(*name_template) : std::string_view();
  std::string text(given.empty() ? std::string_view("{slug}_v{volume2}") : given);

  // From "007" this leaves "7"; "000" strips to nothing and becomes "0".
  std::string_view unpadded = volume_number;
  while (!unpadded.empty() && unpadded.front() == '0') unpadded.remove_prefix(1);
  if (unpadded.empty()) unpadded = "0";

  replace_all(text, "{series}", series);
  replace_all(text, "{slug}", slug);
  replace_all(text, "{volume2}", volume_number);
  replace_all(text, "{volume}", unpadded);

  std::string cleaned;
  // Starting as if a separator had just been seen drops leading ones: " a: b" becomes "a b".
  bool after_separator = true;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    const std::uint32_t cp = base::decode_utf8(text, i, len);
    if (is_separator(cp)) {
      if (!after_separator) cleaned += ' ';
      after_separator = true;
    } else {
      cleaned.append(text, i, len);
      after_separator = false;
    }
  }

  std::string_view out = base::trim_white_space(cleaned);
  while (!out.empty() && out.back() == '.') out.remove_suffix(1);
  // Removing dots can bare a space: "Vol ..." becomes "Vol ", then "Vol".
  out = base::trim_white_space(out);
  return out.empty() ? "volume" : std::string(out);
}

std::string copy_stem(std::string_view stem, const std::function<bool(std::string_view)>& taken) {
  if (!taken(stem)) return std::string(stem);
  // The plain stem counts as the first copy, so numbering starts at 2.
  for (unsigned long long n = 2;; ++n) {
    std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace varnel::organize
