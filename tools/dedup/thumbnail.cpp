/*
 * Makes the small WebP pictures of a report: decode the page, shrink it to fit a square box, drop
 * any alpha, encode, and wrap the result as a data URL. Each step that fails gives an empty
 * string, which callers take as "no thumbnail".
 */
#include "tools/dedup/thumbnail.h"

#include <openssl/evp.h>
#include <webp/encode.h>

#include "library/thumbs/thumb_image.h"

namespace varnel::dedup {

using library::RawImage;

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  const std::size_t head = out.size();
  // Four characters for every three bytes begun, so 4 bytes need 8. The extra one is for the NUL
  // that EVP_EncodeBlock writes after its output.
  out.resize(head + 4 * ((bytes.size() + 2) / 3) + 1);
  // EVP_EncodeBlock takes an int length: encode in pieces of whole triples.
  constexpr std::size_t kPiece = 3u << 20;
  std::size_t at = head;
  // As a piece is a multiple of three bytes, only the last can end in padding. Each piece
  // overwrites the NUL of the one before, and the final resize cuts off the last.
  for (std::size_t i = 0; i < bytes.size(); i += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - i);
    at += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + i),
                                                   static_cast<int>(n)));
  }
  out.resize(at);
  return out;
}

std::string encode_webp(const RawImage& img, float quality) {
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return {};
  config.quality = quality;
  config.lossless = 0;
  config.alpha_compression = 1;
  pic.width = static_cast<int>(img.width);
  pic.height = static_cast<int>(img.height);
  RawImage colour;
  const RawImage* src = &img;
  // The importers used below take RGB or RGBA, so grey is repeated into three channels; 200
  // becomes 200, 200, 200. The alpha of a two-channel image is dropped.
  if (img.channels < 3) {
    colour.width = img.width;
    colour.height = img.height;
    colour.channels = 3;
    colour.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(img.width) * img.height; i < n; ++i)
      colour.pixels[3 * i] = colour.pixels[3 * i + 1] = colour.pixels[3 * i + 2] = img.pixels[i * img.channels];
    src = &colour;
  }
  const int stride = static_cast<int>(src->width * src->channels);
  const int imported = src->channels == 4 ? WebPPictureImportRGBA(&pic, src->pixels.data(), stride)
                                          : WebPPictureImportRGB(&pic, src->pixels.data(), stride);
  std::string out;
  if (imported) {
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    // The output is copied while the writer still owns its memory, which the clear below frees.
    if (WebPEncode(&config, &pic)) out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
  }
  WebPPictureFree(&pic);
  return out;
}

std::string page_thumbnail(std::string_view bytes) {
  auto img = library::decode_image(bytes);
  if (!img || img->width == 0 || img->height == 0) return {};
  const auto size = library::thumbs::fit_box({img->width, img->height}, {kThumbBox, kThumbBox});
  RawImage small = resize_triangle(*img, size.w, size.h);
  // RGB without alpha; grey is widened by the encoder's import above.
  if (small.channels == 2 || small.channels == 4) {
    const std::size_t n = static_cast<std::size_t>(small.width) * small.height;
    const std::size_t c = small.channels, keep = c - 1;
    // Packs in place, front to back. With RGBA, pixel 1 moves from bytes 4–6 to 3–5: the target is
    // never ahead of the source, so no unread byte is overwritten.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < keep; ++k) small.pixels[i * keep + k] = small.pixels[i * c + k];
    small.pixels.resize(n * keep);
    small.channels = static_cast<std::uint8_t>(keep);
  }
  std::string webp = encode_webp(small, kThumbQuality);
  if (webp.empty()) return {};
  return data_url("image/webp", webp);
}

}  // namespace varnel::dedup
