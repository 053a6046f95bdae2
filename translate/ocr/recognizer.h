// Our text recognizer, over Tesseract's LSTM engine, in place of the
// platform's: it takes a PNG or JPEG and one language code ("en-US",
// "ja-JP", … as recognition_code() gives) and returns one observation per
// visual text line, in the engine's reading order, with the line's text,
// a confidence from 0 to 1 and its box as fractions of the image with the
// origin at the bottom left (pixels as decoded, no EXIF rotation).
//
// The same bytes and code always give the same lines. Engines are not
// re-entrant: each language keeps a bounded pool of initialised engines
// (at most one per core, up to 16), one checked out per call; a caller
// WAITS when all of its language's engines are busy. The first call of a
// language loads its data (≈ 0.1–1 s); later calls cost the recognition
// only. OpenMP runs one thread per call, so calls scale across threads.
// Fails only when the data is missing (the message names its Debian
// package), the engine cannot start or the image cannot be read; blank or
// tiny images give no lines. Any thread, many at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/image/raw_image.h"
#include "shell/result.h"

namespace varnel::ocr {

struct Observation {
  std::string text;  // the line without its line end
  float confidence = 0;
  double x = 0, y = 0, w = 0, h = 0;  // fractions, origin bottom left
};

Result<std::vector<Observation>> run_recognizer(std::string_view png_or_jpeg, std::string_view code);

// Makes sure an idle engine of the language is ready (made now when none
// is), so that the next call on another thread need not wait for one.
void warm_engine(std::string_view code);
// Engines of the language made and idle now.
std::size_t idle_engines(std::string_view code);

// The same for decoded 8-bit pixels, grey (1 channel) or RGB (3): read as
// their PNG would be, without writing and reading one; `ppi` is the
// resolution the engine is told (0: none, as for a PNG without one).
Result<std::vector<Observation>> run_recognizer(const library::RawImage& image, std::string_view code, int ppi = 0);

// Whether the page decoders' pixels of these bytes are the recognizer's
// own reading of them, so that run_recognizer on the decoded page reads as
// on the bytes: 8-bit PNGs without palette or transparency chunk, and 8-bit
// grey or three-component JPEGs. Then the resolution they carry in pixels
// per inch (0: none), else nothing.
std::optional<int> decoded_reads_the_same(std::string_view bytes);

// One line as the engine reports it: pixels with the origin at the top
// left (r and b exclusive), confidence 0–100.
struct EngineLine {
  std::string text;
  int l = 0, t = 0, r = 0, b = 0;
  float conf = 0;
};
// The engine sometimes reads one visual line as two blocks side by side:
// fragments at the same height (overlapping by 70 % of the shorter one,
// heights within 1.5×) with at most half a line height between them become
// one line, texts joined left to right, confidence weighted by length.
void merge_fragments(std::vector<EngineLine>& lines);

namespace recognizer_testing {
// Another language data folder (empty: the system's again).
void set_data_dir(const std::filesystem::path& dir);
// Recognitions run so far in this process.
std::uint64_t calls();
// Their CPU time inside the engine (layout and recognition, iterating the
// results), summed over the calls, in seconds.
double engine_seconds();
}  // namespace recognizer_testing

}  // namespace varnel::ocr
