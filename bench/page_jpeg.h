// A page JPEG made with libvips for the benchmarks that read, rotate or add
// images: blurred noise, so it compresses like a scanned page.
#pragma once

#include <vips/vips.h>

#include <string>

namespace varnel::bench {

// A JPEG of w × h at quality 90.
inline std::string page_jpeg(int w, int h) {
  VipsImage *noise = nullptr, *blur = nullptr, *u = nullptr;
  vips_gaussnoise(&noise, w, h, "mean", 128.0, "sigma", 50.0, nullptr);
  vips_gaussblur(noise, &blur, 1.5, nullptr);
  vips_cast_uchar(blur, &u, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  vips_jpegsave_buffer(u, &buf, &len, "Q", 90, nullptr);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  for (VipsImage* im : {noise, blur, u}) g_object_unref(im);
  return out;
}

}  // namespace varnel::bench
