/*
 * Decodes one Zstandard frame into memory under a size limit and checks the result against an
 * expected digest. The limit is applied twice, to the size the frame declares and to the bytes
 * that really come out, since a frame may declare none. The digest is taken over the decoded
 * bytes, so it is checked only after decoding has succeeded.
 */
#include "pemlox/cache.h"

#define ZSTD_STATIC_LINKING_ONLY  // frame header reading
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "base/sha256.h"

namespace varnel::pemlox::cache {
namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

std::string zerr(std::size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return base::sha256_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

Outcome<std::vector<std::uint8_t>, std::string> zstd_decode(std::span<const std::uint8_t> in, std::uint64_t limit) {
  ZSTD_frameHeader header{};
  std::size_t r = ZSTD_getFrameHeader(&header, in.data(), in.size());
  if (ZSTD_isError(r)) return err("zstd init: " + zerr(r));
  // A positive result is the header size zstd still needs, so the input is too short. Zstd error
  // codes are negated enum values held in a size_t, hence the cast.
  if (r > 0) return err("zstd init: " + zerr(static_cast<std::size_t>(-ZSTD_error_srcSize_wrong)));
  const std::string too_large = "zstd decode: the frame decodes to more than " + std::to_string(limit) + " bytes";
  std::vector<std::uint8_t> out;
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
    if (header.frameContentSize > limit) return err(too_large);
    out.reserve(header.frameContentSize);
  }
  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  if (!ctx) return err("zstd init: " + zerr(static_cast<std::size_t>(-ZSTD_error_memory_allocation)));
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  const std::size_t chunk = ZSTD_DStreamOutSize();
  for (;;) {
    // The extra byte lets an overrun show itself: with a limit of 10 and 10 bytes out, room is 1,
    // and a byte landing there makes 11 and fails the check below. That check also keeps the
    // subtraction from going negative.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - out.size() + 1));
    // Within a declared size, never past the reservation: growing it would
    // double the buffer for the last chunk.
    if (out.capacity() > out.size()) room = std::min(room, out.capacity() - out.size());
    const std::size_t old = out.size();
    out.resize(old + room);
    ZSTD_outBuffer dst{out.data() + old, room, 0};
    r = ZSTD_decompressStream(ctx.get(), &dst, &src);
    out.resize(old + dst.pos);
    if (ZSTD_isError(r)) return err("zstd decode: " + zerr(r));
    if (out.size() > limit) return err(too_large);
    if (r == 0) break;  // the frame is complete
    // With all input used and output room to spare, the decoder has nothing left to flush, so the
    // frame was cut short. A full output buffer only means another round.
    if (src.pos == src.size && dst.pos < room)
      return err("zstd decode: " + zerr(static_cast<std::size_t>(-ZSTD_error_srcSize_wrong)));
  }
  return out;
}

Outcome<std::vector<std::uint8_t>, std::string> verify_and_decompress(std::span<const std::uint8_t> in,
                                                                      std::string_view expected, std::uint64_t limit) {
  auto out = zstd_decode(in, limit);
  if (!out) return out;
  std::string got = sha256_hex(*out);
  if (got != expected) return err("hash mismatch after decompress: got " + got + ", expected " + std::string(expected));
  return out;
}

}  // namespace varnel::pemlox::cache
