// Page images made at test time, and outside programs run on the results.
#pragma once

#include <sys/wait.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel::testing {

// Pixels of a w × h image with `bands` 8-bit channels from `at(x, y, band)`.
template <class F>
std::vector<std::uint8_t> pixels(int w, int h, int bands, F at) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * bands);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bands; ++b) px[(static_cast<std::size_t>(y) * w + x) * bands + b] = at(x, y, b);
  return px;
}

// Encodes pixels with the vips saver `saver` ("jpegsave_buffer",
// "pngsave_buffer", "webpsave_buffer", "gifsave_buffer").
inline std::string encode(const std::vector<std::uint8_t>& px, int w, int h, int bands, const char* saver) {
  static const bool ready = vips_init("varnel-test") == 0;
  if (!ready) throw std::runtime_error("vips_init failed");
  VipsImage* img = vips_image_new_from_memory(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
  VipsBlob* blob = nullptr;
  if (!img || vips_call(saver, img, &blob, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  g_object_unref(img);
  return out;
}

// A colourful RGB page.
inline std::string colour_jpeg(int w, int h) {
  return encode(pixels(w, h, 3, [&](int x, int y, int b) { return b == 0   ? x * 255 / w
                                                                  : b == 1 ? 40
                                                                           : y * 255 / h; }),
                w, h, 3, "jpegsave_buffer");
}
inline std::string grey_png(int w, int h) {
  return encode(pixels(w, h, 1, [&](int x, int, int) { return x * 255 / w; }), w, h, 1, "pngsave_buffer");
}

// A 24-bit BMP (bottom-up rows padded to 4 bytes) filled with one colour.
inline std::string bmp(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int row = (w * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + row * h;
  std::string out(size, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4), put(26, 1, 2), put(28, 24, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::size_t at = 54 + static_cast<std::size_t>(y) * row + x * 3;
      out[at] = static_cast<char>(b), out[at + 1] = static_cast<char>(g), out[at + 2] = static_cast<char>(r);
    }
  return out;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Run {
  int status;
  std::string out;
};

// Runs a shell command line (arguments quoted by the caller), stdout and
// stderr together.
inline Run run(const std::string& command) {
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace varnel::testing
