// The recognition language of the page being worked on, one value per
// thread. read_page sets it for one page and puts "en" back afterwards;
// the recognizer and the text rules read it on the same thread, so pages
// recognized at once on different threads never see each other's language.
#pragma once

#include <string>
#include <string_view>

namespace varnel::ocr {

extern thread_local std::string LANG;  // "en" on every new thread

// LANG is exactly "en".
bool english();
// LANG begins with "ja" or "zh": lines join without spaces.
bool unspaced();

// The recognizer's language code for LANG ("es" → "es-ES" …); whole-string
// matches only, anything unlisted gives "en-US".
std::string_view recognition_code(std::string_view lang);

}  // namespace varnel::ocr
