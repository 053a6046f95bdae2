// libFuzzer harness over the engine's file readers. The first byte picks the
// reader; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pemlox/cache.h"
#include "pemlox/model.h"
#include "pemlox/segment.h"
#include "pemlox/shortlist.h"
#include "pemlox/spm.h"
#include "pemlox/stop.h"
#include "pemlox/weights.h"

using namespace varnel::pemlox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  // Taken modulo 5, a first byte of 7 selects case 2; a sixth reader needs a larger divisor, which
  // also sends existing inputs to different readers.
  switch (data[0] % 5) {
    case 0: {
      auto m = model::Model::from_mmap(model::Mapping::from_bytes({in.begin(), in.end()}));
      if (!m) break;
      for (const auto& it : m->items()) {
        (void)it.to_f32();
        (void)it.int8_transposed();
        (void)it.quant_mult();
      }
      auto w = weights::Weights::create(std::move(*m));
      if (!w) break;
      std::vector<float> row(8);
      try {
        // Stop is the expected answer to a model that does not fit, so it is caught here; other
        // exceptions escape and count as findings.
        w->dequant_row_into(w->target_name(), 0, row, 1.0f);
      } catch (const Stop&) {
      }
      break;
    }
    case 1: {
      auto v = spm::SpmVocab::from_bytes(in);
      // Mixes one- to four-byte characters with a lone 0xFF, which is not valid UTF-8.
      auto ids = v.encode("Hello, w\xC3\xB6rld! \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xFF");
      // The input's size serves as one more id, so decode also meets an id that encode did not
      // choose.
      ids.push_back(static_cast<std::uint32_t>(size));
      (void)v.decode(ids);
      (void)v.normalizer.normalize(text.substr(0, 64));
      break;
    }
    case 2: {
      auto s = shortlist::Shortlist::from_bytes(in);
      if (!s) break;
      std::vector<std::uint32_t> src = {0, 1, 2, 3, 1000, 0xFFFFFFFF};
      (void)s->candidates(src, true, 1u << 16);
      break;
    }
    case 3:
      (void)cache::zstd_decode(in, 1 << 24);
      break;
    case 4: {
      (void)weights::read_config(text);
      segment::IcuSegmenter seg;
      auto spans = seg.sentences(text);
      // Wrong spans need not crash by themselves, so an empty span or one ending past the text is
      // turned into an abort the fuzzer can see.
      for (const auto& sp : spans)
        if (sp.start >= sp.end || sp.end > text.size()) std::abort();
      (void)segment::reassemble(text, spans, {});
      break;
    }
  }
  return 0;
}
