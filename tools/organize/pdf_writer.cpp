/*
 * Builds a PDF with one image per page. write_pdf decodes and encodes pages on a few threads,
 * takes the results back in order and appends the encoded streams to a scratch file, while the
 * QPDF document holds only small objects that refer to it. When all pages are in, QPDFWriter pulls
 * the streams through ScratchStream and pushes the document through FileOut. The output is opened
 * only then, so a page that fails leaves the target path untouched.
 */
#include "tools/organize/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errno_text.h"
#include "library/util/path_text.h"

namespace varnel::organize {

using library::decode_image;
using library::encode_jpeg;
using library::ImageFormat;
using library::RawImage;
using library::archive::ScratchFile;
namespace fs = std::filesystem;

namespace {

// Limits a page's raw colour and alpha bytes after the grey and opacity reductions, not its
// encoded size.
constexpr std::uint64_t kMaxRawBytes = 2ull << 20;  // "2MB"
constexpr int kJpegQuality = 85;
// Bounds the pages decoded at once, whatever the thread count, as each may hold a full bitmap.
constexpr std::size_t kPagesInFlight = 4;

std::string point_text(float v) {
  char buf[64];
  // PDF numbers have no exponent form, hence the fixed format.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Stream data parked in the scratch file, handed to qpdf when it writes.
class ScratchStream : public QPDFObjectHandle::StreamDataProvider {
 public:
  // The true makes qpdf call the overload below, the one that returns a bool. Sharing the scratch
  // file keeps it open for as long as the document may still ask for data.
  ScratchStream(std::shared_ptr<ScratchFile> scratch, std::uint64_t offset, std::uint64_t size)
      : StreamDataProvider(true), scratch_(std::move(scratch)), offset_(offset), size_(size) {}

  bool provideStreamData(QPDFObjGen const&, Pipeline* p, bool, bool) override {
    std::string chunk;
    constexpr std::uint64_t kPiece = 1 << 20;
    // A stream of 2.5 MiB takes three reads, the last of 0.5 MiB, so no image is held whole while
    // the document is written.
    for (std::uint64_t at = 0; at < size_; at += kPiece) {
      const std::uint64_t n = std::min(kPiece, size_ - at);
      if (!scratch_->read(offset_ + at, n, chunk)) return false;
      p->write(reinterpret_cast<unsigned char const*>(chunk.data()), chunk.size());
    }
    p->finish();
    return true;
  }

 private:
  std::shared_ptr<ScratchFile> scratch_;
  std::uint64_t offset_, size_;
};

// The document's bytes on their way to the file, in large pieces. The
// first write error is kept (qpdf would lose an exception thrown here
// while it unwinds) and the rest of the document is dropped.
class FileOut : public Pipeline {
 public:
  explicit FileOut(int fd) : Pipeline("volume file", nullptr), fd_(fd) {}
  // Closes only when close() was not reached, as when qpdf throws; close() leaves −1 behind, so
  // the descriptor is not closed twice.
  ~FileOut() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(unsigned char const* data, size_t len) override {
    if (error_) return;
    buf_.append(reinterpret_cast<const char*>(data), len);
    if (buf_.size() >= kPiece) flush();
  }
  void finish() override { flush(); }
  // Writes what is left and closes the file: 0, or the system error.
  int close() {
    flush();
    // Closing can report a delayed write error. It is kept only if none came before, so the first
    // cause is the one returned.
    if (::close(std::exchange(fd_, -1)) != 0 && !error_) error_ = errno;
    return error_;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  void flush() {
    // write may take only part of the data, so the loop goes on from done. An interrupted call is
    // repeated; a result of 0 is treated as a full disk, since repeating it might never end.
    for (std::size_t done = 0; !error_ && done < buf_.size();) {
      const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        error_ = n < 0 ? errno : ENOSPC;
      else
        done += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }
  int fd_;
  int error_ = 0;
  std::string buf_;
};

Result<std::string> deflate(const std::vector<std::uint8_t>& data) {
  // compressBound covers the worst case, so one call has enough room, and compress2 then sets len
  // to the bytes used. The output has the zlib wrapper that /FlateDecode expects.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, data.data(), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return fail("Could not compress a page image for the PDF.");
  out.resize(len);
  return out;
}

// Which re-encoding a page gets: lossy sources stay lossy.
bool lossy_source(const RawImage& image, std::string_view bytes) {
  if (image.format == ImageFormat::Jpeg) return true;
  // Bytes 12 to 15 of a WebP file name its first chunk. VP8L is the lossless coding; any other
  // name counts as lossy.
  return image.format == ImageFormat::Webp && bytes.size() >= 16 && bytes.substr(12, 4) != "VP8L";
}

// One page decoded, passed through the save rules and encoded.
struct EncodedPage {
  std::uint32_t px_w = 0, px_h = 0;  // the page image's own size
  std::uint32_t w = 0, h = 0;        // as stored
  std::uint8_t channels = 0;
  bool dct = false;
  std::string colour;
  std::string alpha;  // empty when opaque
};

Result<EncodedPage> encode_page(std::string_view bytes) {
  auto decoded = decode_image(bytes);
  if (!decoded) return fail("Could not decode image for PDF: " + decoded.error());
  EncodedPage page;
  // The original size is noted before pdf_pixels may shrink the image: the page keeps its
  // dimensions, only the stored pixels get fewer.
  page.px_w = decoded->width;
  page.px_h = decoded->height;
  page.dct = lossy_source(*decoded, bytes);
  PdfPixels px = pdf_pixels(std::move(decoded.value()));
  page.w = px.width;
  page.h = px.height;
  page.channels = px.channels;
  if (page.dct) {
    RawImage img{px.width, px.height, px.channels, std::move(px.colour), ImageFormat::Jpeg};
    auto jpeg = encode_jpeg(img, kJpegQuality);
    if (!jpeg) return fail("Could not encode image for PDF: " + jpeg.error());
    page.colour = std::move(*jpeg);
  } else {
    auto z = deflate(px.colour);
    if (!z) return fail(z.error());
    page.colour = std::move(*z);
  }
  // JPEG has no alpha channel, so transparency becomes a separate lossless stream for lossy pages
  // too.
  if (!px.alpha.empty()) {
    auto z = deflate(px.alpha);
    if (!z) return fail(z.error());
    page.alpha = std::move(*z);
  }
  return page;
}

struct BuiltStream {
  std::uint64_t offset = 0, size = 0;
};

// A page whose streams wait in the scratch file.
struct BuiltPage {
  std::uint32_t px_w = 0, px_h = 0, w = 0, h = 0;
  std::uint8_t channels = 0;
  bool dct = false;
  BuiltStream colour;
  std::optional<BuiltStream> alpha;
};

Result<BuiltStream> park(ScratchFile& scratch, std::string_view data) {
  // Appends happen only on write_pdf's own thread, never in the decoding tasks, so they need no
  // lock.
  auto at = scratch.append(data);
  if (!at) return fail("Could not write the PDF's page images: " + at.error());
  return BuiltStream{*at, data.size()};
}

Result<BuiltPage> park_page(ScratchFile& scratch, const EncodedPage& e) {
  BuiltPage page{e.px_w, e.px_h, e.w, e.h, e.channels, e.dct, {}, std::nullopt};
  auto colour = park(scratch, e.colour);
  if (!colour) return fail(colour.error());
  page.colour = *colour;
  if (!e.alpha.empty()) {
    auto alpha = park(scratch, e.alpha);
    if (!alpha) return fail(alpha.error());
    page.alpha = *alpha;
  }
  return page;
}

QPDFObjectHandle image_stream(QPDF& pdf, const std::shared_ptr<ScratchFile>& scratch, const BuiltStream& data,
                              std::uint32_t w, std::uint32_t h, bool grey, bool dct) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf);
  QPDFObjectHandle dict = s.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  // The bytes are handed over already encoded, so the filter named here has to match how
  // encode_page made them. The null stands for no decode parameters.
  s.replaceStreamData(std::make_shared<ScratchStream>(scratch, data.offset, data.size),
                      QPDFObjectHandle::newName(dct ? "/DCTDecode" : "/FlateDecode"), QPDFObjectHandle::newNull());
  return s;
}

void add_page(QPDF& pdf, QPDFPageDocumentHelper& pages, const std::shared_ptr<ScratchFile>& scratch,
              const BuiltPage& built) {
  QPDFObjectHandle image = image_stream(pdf, scratch, built.colour, built.w, built.h, built.channels == 1, built.dct);
  // The soft mask is a grey image of its own with the same stored size as the colour.
  if (built.alpha)
    image.getDict().replaceKey("/SMask", image_stream(pdf, scratch, *built.alpha, built.w, built.h, true, false));

  // Page box and drawing matrix both use the original size, so a reduced image is stretched back:
  // one stored at 683 × 1024 is still drawn at 2000 × 3000.
  const std::string w = point_text(pdf_page_side(built.px_w));
  const std::string h = point_text(pdf_page_side(built.px_h));
  QPDFObjectHandle box = QPDFObjectHandle::newArray();
  box.appendItem(QPDFObjectHandle::newInteger(0));
  box.appendItem(QPDFObjectHandle::newInteger(0));
  box.appendItem(QPDFObjectHandle::newReal(w));
  box.appendItem(QPDFObjectHandle::newReal(h));

  // The image at 72 dots per inch from the origin: one pixel, one point.
  const std::string draw =
      "q " + std::to_string(built.px_w) + " 0 0 " + std::to_string(built.px_h) + " 0 0 cm /Im1 Do Q";
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, draw);

  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im1", image);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);

  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", box);
  // Copies, so that a later change to one box does not alter the others.
  page.replaceKey("/TrimBox", box.shallowCopy());
  page.replaceKey("/CropBox", box.shallowCopy());
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  pages.addPage(pdf.makeIndirectObject(page), false);
}

}  // namespace

float pdf_page_side(std::uint32_t px) {
  // Goes through millimetres with a floor of 1 mm: 720 pixels are 254 mm, or about 720 points,
  // while 1 and 2 pixels both give 2.834646 points.
  const float mm = std::max(static_cast<float>(px) * 25.4f / 72.0f, 1.0f);
  return mm * 2.834646f;
}

PdfPixels pdf_pixels(RawImage image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t c = image.channels;
  const bool has_alpha = c == 2 || c == 4;
  // Two channels are grey with alpha and four are RGB with alpha; the alpha byte comes last in
  // each pixel.
  const std::uint8_t colour_c = has_alpha ? c - 1 : c;
  const std::uint8_t* p = image.pixels.data();

  bool opaque = true;
  // Starts at the first alpha byte and stops at one below 255. An alpha that is opaque throughout
  // is dropped and costs no mask.
  if (has_alpha)
    for (std::size_t i = c - 1; i < count * c && opaque; i += c) opaque = p[i] == 255;
  // RGB becomes grey when the channels of every pixel lie within 3 of each other: (100, 102, 99)
  // passes, (100, 104, 100) ends the scan. One-channel images are grey already and skip it.
  bool greyish = colour_c == 3;
  for (std::size_t i = 0; i < count * c && greyish; i += c) {
    const int r = p[i], g = p[i + 1], b = p[i + 2];
    greyish = std::abs(r - g) <= 3 && std::abs(g - b) <= 3 && std::abs(r - b) <= 3;
  }

  PdfPixels out;
  out.width = image.width;
  out.height = image.height;
  out.channels = greyish ? 1 : colour_c;
  if (!has_alpha && !greyish) {
    // Nothing to drop or convert, so the buffer is taken over uncopied; p must not be read after
    // this.
    out.colour = std::move(image.pixels);
  } else {
    out.colour.resize(count * out.channels);
    if (has_alpha && !opaque) out.alpha.resize(count);
    std::uint8_t* dst = out.colour.data();
    for (std::size_t i = 0; i < count; ++i, p += c) {
      if (greyish) {
        // Adding 1 rounds the mean to the nearest value: a sum of 301 gives 100, 302 gives 101.
        dst[i] = static_cast<std::uint8_t>((p[0] + p[1] + p[2] + 1) / 3);
      } else {
        for (std::uint8_t k = 0; k < out.channels; ++k) dst[i * out.channels + k] = p[k];
      }
      if (!out.alpha.empty()) out.alpha[i] = p[c - 1];
    }
  }

  const std::uint64_t raw = static_cast<std::uint64_t>(count) * (out.channels + (out.alpha.empty() ? 0 : 1));
  if (raw <= kMaxRawBytes) return out;
  // Size grows with the square of the scale, hence the root. 2000 × 3000 RGB is 18,000,000 bytes,
  // so the factor is about 0.3413 and the result 683 × 1024. The minimum of 1 keeps a very narrow
  // image from losing a side.
  const double factor = std::sqrt(static_cast<double>(kMaxRawBytes) / static_cast<double>(raw));
  const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(image.width * factor)));
  const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(image.height * factor)));
  std::vector<std::size_t> sx(nw);
  // The source column for each target column, rounded down. From 2000 to 683, the last column
  // (682) reads 1997, so the index stays below the width.
  for (std::uint32_t x = 0; x < nw; ++x) sx[x] = static_cast<std::uint64_t>(x) * image.width / nw;
  auto sample = [&](const std::vector<std::uint8_t>& src, std::uint8_t ch) {
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(nw) * nh * ch);
    std::uint8_t* d = dst.data();
    for (std::uint32_t y = 0; y < nh; ++y) {
      // Dividing before multiplying by the row length yields a whole row number; the other order
      // could point into the middle of a row.
      const std::uint8_t* row = src.data() + static_cast<std::uint64_t>(y) * image.height / nh * image.width * ch;
      for (std::uint32_t x = 0; x < nw; ++x)
        for (std::uint8_t k = 0; k < ch; ++k) *d++ = row[sx[x] * ch + k];
    }
    return dst;
  };
  // Colour and alpha are sampled at the same rows and columns, which keeps the mask aligned.
  out.colour = sample(out.colour, out.channels);
  if (!out.alpha.empty()) out.alpha = sample(out.alpha, 1);
  out.width = nw;
  out.height = nh;
  return out;
}

Result<std::string> write_pdf(const fs::path& path, std::string_view title, const VolumePages& pages,
                              const PercentFn& progress, unsigned threads) {
  // The scratch file lives until the PDF is written, so the output's folder needs room for both.
  auto made = ScratchFile::create(path.parent_path());
  if (!made) return fail("Could not make room for the PDF's page images beside " + path.string() + ".");
  auto scratch = std::make_shared<ScratchFile>(std::move(*made));

  try {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string(title)));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    QPDFPageDocumentHelper doc(pdf);

    // Pages are decoded and encoded a few at a time on their own threads
    // and taken back in order, so memory stays at a few pages.
    const std::size_t n = pages.size();
    // hardware_concurrency may answer 0, which the clamp raises to 1; 8 threads are cut to 4.
    const std::size_t window =
        std::clamp<std::size_t>(threads ? threads : std::thread::hardware_concurrency(), 1, kPagesInFlight);
    // A std::async future waits for its task when destroyed, so an early return or an exception
    // lets running tasks finish while the pages they refer to still exist.
    std::deque<std::future<Result<EncodedPage>>> in_flight;
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (; next < n && in_flight.size() < window; ++next)
        in_flight.push_back(
            std::async(std::launch::async, [&pages, page = &pages.pages[next]]() -> Result<EncodedPage> {
              // Each task has its own reader, so none is shared between threads.
              PageReader reader(pages);
              auto bytes = reader.read(*page);
              if (!bytes) return fail(bytes.error());
              return encode_page(*bytes);
            }));
      // Waits for the oldest page even if later ones are ready, which keeps the page order. The
      // next round starts another task to refill the window.
      auto encoded = in_flight.front().get();
      in_flight.pop_front();
      if (!encoded) return fail(encoded.error());
      auto built = park_page(*scratch, *encoded);
      if (!built) return fail(built.error());
      add_page(pdf, doc, scratch, *built);
      // With 40 pages the tenth reports 30 + 60 × 10 / 40 = 45, and the last one 90.
      progress(static_cast<std::uint32_t>(30 + 60 * (i + 1) / n));
    }
    progress(95);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(base::errno_text(errno));
    // Declared before the writer, so it is destroyed after the writer that points to it.
    FileOut out(fd);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&out);
    // Derives the file's ID from its content instead of the time of writing.
    writer.setDeterministicID(true);
    // Soft masks need PDF 1.4.
    writer.setMinimumPDFVersion("1.4");
    // Keeps the JPEG and deflate streams as they were encoded instead of unpacking them.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    // FileOut keeps write errors to itself until closed; without this test a document cut short by
    // a full disk would count as written.
    if (int e = out.close()) return fail(base::errno_text(e));
  } catch (const QPDFSystemError& e) {
    // This handler has to stand before the one for std::exception, its base class, or the error
    // number would be lost.
    return fail(base::errno_text(e.getErrno()));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  progress(99);
  return library::path_text(path);
}

}  // namespace varnel::organize
