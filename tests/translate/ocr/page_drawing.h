// Comic pages drawn at test time: lettering rendered by libvips (Pango),
// balloon outlines and panel borders, on a white page, encoded as PNG,
// JPEG or WebP.
#pragma once

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel::testing {

struct Lettering {
  std::string text;    // "\n" between lines; centred
  int cx = 0, cy = 0;  // centre on the page
  std::string font = "DejaVu Sans Bold 30";
  std::string font_file;  // when set, the font is loaded from this file
};
struct Balloon {
  int cx = 0, cy = 0, rx = 0, ry = 0;  // an ellipse outline
};
struct Border {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // a panel frame, 4 px thick
};

struct Drawing {
  int width = 800, height = 1200;
  std::vector<Lettering> text;
  std::vector<Balloon> balloons;
  std::vector<Border> borders;
};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h, 255) {
    static std::once_flag once;
    std::call_once(once, [] { vips_init("varnel-test"); });
  }

  void ink(int x, int y, std::uint8_t v = 0) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) {
      auto& p = px_[static_cast<std::size_t>(y) * w_ + x];
      p = std::min(p, v);
    }
  }

  // Sets the pixel, lighter or darker.
  void paint(int x, int y, std::uint8_t v) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[static_cast<std::size_t>(y) * w_ + x] = v;
  }

  void letter(const Lettering& t) {
    VipsImage* mask = nullptr;
    const int rc = t.font_file.empty() ? vips_text(&mask, t.text.c_str(), "font", t.font.c_str(), "align",
                                                   VIPS_ALIGN_CENTRE, "dpi", 72, nullptr)
                                       : vips_text(&mask, t.text.c_str(), "font", t.font.c_str(), "fontfile",
                                                   t.font_file.c_str(), "align", VIPS_ALIGN_CENTRE, "dpi", 72, nullptr);
    if (rc != 0) throw std::runtime_error(vips_error_buffer());
    std::size_t len = 0;
    auto* data = static_cast<std::uint8_t*>(vips_image_write_to_memory(mask, &len));
    const int mw = vips_image_get_width(mask), mh = vips_image_get_height(mask);
    g_object_unref(mask);
    const int x0 = t.cx - mw / 2, y0 = t.cy - mh / 2;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) ink(x0 + x, y0 + y, static_cast<std::uint8_t>(255 - data[y * mw + x]));
    g_free(data);
  }

  void balloon(const Balloon& b) {
    for (int a = 0; a < 3600; ++a) {
      const double t = a * M_PI / 1800;
      for (int k = 0; k < 3; ++k)
        ink(static_cast<int>(b.cx + (b.rx + k) * std::cos(t)), static_cast<int>(b.cy + (b.ry + k) * std::sin(t)));
    }
  }

  void border(const Border& r) {
    for (int k = 0; k < 4; ++k) {
      for (int x = r.x0; x < r.x1; ++x) ink(x, r.y0 + k), ink(x, r.y1 - 1 - k);
      for (int y = r.y0; y < r.y1; ++y) ink(r.x0 + k, y), ink(r.x1 - 1 - k, y);
    }
  }

  // Artwork: a screentone of dots, long diagonal hatching and a filled
  // shape, in a rectangle.
  void artwork(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y += 6)
      for (int x = x0 + (y / 6 % 2) * 3; x < x1; x += 6) ink(x, y, 90), ink(x + 1, y, 90), ink(x, y + 1, 90);
    for (int s = 0; s < (x1 - x0) + (y1 - y0); s += 14)
      for (int k = 0; k < 160; ++k) {
        const int x = x0 + s - k, y = y0 + k * 2 / 3;
        if (x >= x0 && x + 1 < x1 && y < y1) ink(x, y), ink(x + 1, y);
      }
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = std::min(x1 - x0, y1 - y0) / 5;
    for (int y = cy - r; y < cy + r; ++y)
      for (int x = cx - r; x < cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) ink(x, y);
  }

  // ".png", ".jpg" or ".webp".
  std::string encode(const char* suffix = ".png") const {
    VipsImage* img = vips_image_new_from_memory(px_.data(), px_.size(), w_, h_, 1, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    std::size_t len = 0;
    const int rc = vips_image_write_to_buffer(img, suffix, &buf, &len, nullptr);
    g_object_unref(img);
    if (rc != 0) throw std::runtime_error(vips_error_buffer());
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

inline std::string draw_page(const Drawing& d, const char* suffix = ".png") {
  Canvas c(d.width, d.height);
  for (const auto& b : d.borders) c.border(b);
  for (const auto& b : d.balloons) c.balloon(b);
  for (const auto& t : d.text) c.letter(t);
  return c.encode(suffix);
}

// Three balloons lettered in capitals: two side by side, one below.
inline Drawing three_balloon_page() {
  Drawing d;
  d.borders = {{20, 20, 780, 1180}};
  d.balloons = {{220, 260, 160, 110}, {580, 300, 160, 110}, {400, 800, 220, 130}};
  d.text = {{"HEY!!", 220, 260}, {"WHAT?", 580, 300}, {"I TOLD YOU\nTO WAIT HERE.", 400, 800}};
  return d;
}

}  // namespace varnel::testing
