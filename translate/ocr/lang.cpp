/*
 * Holds the calling thread's LANG and the tests on it. recognition_code looks only at its
 * argument, so callers pass LANG themselves.
 */
#include "translate/ocr/lang.h"

namespace varnel::ocr {

thread_local std::string LANG = "en";

bool english() { return LANG == "en"; }

bool unspaced() { return LANG.starts_with("ja") || LANG.starts_with("zh"); }

std::string_view recognition_code(std::string_view lang) {
  struct Row {
    std::string_view lang, code;
  };
  static constexpr Row kRows[] = {
      {"es", "es-ES"},    {"fr", "fr-FR"},        {"de", "de-DE"},        {"it", "it-IT"}, {"pt", "pt-BR"},
      {"pt-BR", "pt-BR"}, {"ru", "ru-RU"},        {"uk", "uk-UA"},        {"ja", "ja-JP"}, {"ko", "ko-KR"},
      {"zh", "zh-Hans"},  {"zh-Hans", "zh-Hans"}, {"zh-Hant", "zh-Hant"},
  };
  // Exact matches only: "pt-PT" falls through to "en-US" although "pt" is listed.
  for (const auto& r : kRows)
    if (r.lang == lang) return r.code;
  return "en-US";
}

}  // namespace varnel::ocr
