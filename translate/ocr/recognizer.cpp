#include "translate/ocr/recognizer.h"

#include <allheaders.h>
#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/capi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/mutex.h"
#include "shell/log.h"
#include "translate/ocr/pix.h"

namespace varnel::ocr {
namespace {

namespace fs = std::filesystem;

struct Language {
  std::string_view code, data, package, name;
  bool latin;
};

constexpr Language kLanguages[] = {
    {"en-US", "eng", "tesseract-ocr-eng", "English", true},
    {"es-ES", "spa", "tesseract-ocr-spa", "Spanish", true},
    {"fr-FR", "fra", "tesseract-ocr-fra", "French", true},
    {"de-DE", "deu", "tesseract-ocr-deu", "German", true},
    {"it-IT", "ita", "tesseract-ocr-ita", "Italian", true},
    {"pt-BR", "por", "tesseract-ocr-por", "Portuguese", true},
    {"ru-RU", "rus", "tesseract-ocr-rus", "Russian", false},
    {"uk-UA", "ukr", "tesseract-ocr-ukr", "Ukrainian", false},
    {"ja-JP", "jpn", "tesseract-ocr-jpn", "Japanese", false},
    {"ko-KR", "kor", "tesseract-ocr-kor", "Korean", false},
    {"zh-Hans", "chi_sim", "tesseract-ocr-chi-sim", "Simplified Chinese", false},
    {"zh-Hant", "chi_tra", "tesseract-ocr-chi-tra", "Traditional Chinese", false},
};

const Language& language(std::string_view code) {
  for (const auto& l : kLanguages)
    if (l.code == code) return l;
  return kLanguages[0];
}

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_engine_ns{0};

// The calling thread's CPU time, in nanoseconds.
std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Adds the thread's CPU time over its lifetime to the engine's.
struct EngineTimer {
  std::uint64_t start = thread_cpu_ns();
  ~EngineTimer() { g_engine_ns.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed); }
};
base::Guarded<fs::path> g_dir_override;

fs::path data_dir() {
  if (auto dir = g_dir_override.with([](const fs::path& d) { return d; }); !dir.empty()) return dir;
  if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// The version text a traineddata file carries in its last component.
std::string data_version(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::int32_t n = 0;
  if (!in.read(reinterpret_cast<char*>(&n), 4) || n < 24 || n > 64) return "unknown";
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(n));
  if (!in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(8 * offsets.size())))
    return "unknown";
  const std::int64_t start = offsets[23];
  if (start < 0) return "unknown";
  std::int64_t end = static_cast<std::int64_t>(fs::file_size(file));
  for (auto o : offsets)
    if (o > start) end = std::min(end, o);
  if (end - start <= 0 || end - start > 256) return "unknown";
  std::string v(static_cast<std::size_t>(end - start), '\0');
  in.seekg(start);
  if (!in.read(v.data(), static_cast<std::streamsize>(v.size()))) return "unknown";
  return v.substr(0, v.find('\0'));
}

using Api = tesseract::TessBaseAPI;

// omp_set_max_active_levels of the OpenMP runtime the engine library was
// built with, when it was.
using SetLevels = void (*)(int);
SetLevels openmp_set_levels() {
  static const SetLevels f = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  return f;
}

void start_settings() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
  // The engine's parallel regions run as one thread: pages scale across
  // threads instead. The setting belongs to the calling thread, so every
  // call makes it.
  if (auto set = openmp_set_levels()) set(0);
}

// Initialised engines of one language in one data folder, checked out one
// per call.
class EnginePool {
 public:
  struct Lease {
    EnginePool* pool;
    std::string key;
    std::unique_ptr<Api> api;
    Lease(EnginePool* p, std::string k, std::unique_ptr<Api> a) : pool(p), key(std::move(k)), api(std::move(a)) {}
    Lease(const Lease&) = delete;
    ~Lease() { pool->give_back(key, std::move(api)); }
  };

  std::size_t idle(const fs::path& dir, const Language& lang) {
    base::MutexLock lock(mu_);
    auto it = slots_.find(key_of(dir, lang));
    return it == slots_.end() ? 0 : it->second.idle.size();
  }

  Result<std::unique_ptr<Lease>> take(const fs::path& dir, const Language& lang) {
    const std::string key = key_of(dir, lang);
    {
      base::MutexLock lock(mu_);
      auto& slot = slots_[key];
      while (slot.idle.empty() && slot.live >= max_engines()) freed_.wait(lock);
      if (!slot.idle.empty()) {
        auto api = std::move(slot.idle.back());
        slot.idle.pop_back();
        return std::make_unique<Lease>(this, key, std::move(api));
      }
      ++slot.live;
    }
    auto api = start(dir, lang);
    if (!api) {
      base::MutexLock lock(mu_);
      --slots_[key].live;
      freed_.notify_all();
      return fail(api.error());
    }
    return std::make_unique<Lease>(this, key, std::move(*api));
  }

 private:
  struct Slot {
    std::vector<std::unique_ptr<Api>> idle;
    std::size_t live = 0;  // engines made, idle or checked out
  };

  static std::string key_of(const fs::path& dir, const Language& lang) {
    return dir.string() + "|" + std::string(lang.data);
  }

  static std::size_t max_engines() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16); }

  Result<std::unique_ptr<Api>> start(const fs::path& dir, const Language& lang) {
    const fs::path file = dir / (std::string(lang.data) + ".traineddata");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
      return fail(std::string(lang.name) + " text recognition needs the " + std::string(lang.package) + " package (" +
                  file.string() + " is missing).");
    auto api = std::make_unique<Api>();
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(dir.c_str(), std::string(lang.data).c_str(), tesseract::OEM_LSTM_ONLY) != 0)
      return fail("The text recognizer could not start for " + std::string(lang.name) + ".");
    // Sparse text: balloons are scattered over the page, not in columns.
    api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    std::call_once(logged_[&lang - kLanguages], [&] {
      log_line("OCR", "Tesseract " + std::string(Api::Version()) + ", " + std::string(lang.data) + " data " +
                          data_version(file));
    });
    return api;
  }

  void give_back(const std::string& key, std::unique_ptr<Api> api) {
    api->Clear();
    base::MutexLock lock(mu_);
    slots_[key].idle.push_back(std::move(api));
    freed_.notify_all();
  }

  base::Mutex mu_;
  base::CondVar freed_;
  std::map<std::string, Slot> slots_ GUARDED_BY(mu_);
  std::once_flag logged_[std::size(kLanguages)];
};

// Never destroyed: the engines share the engine library's own dictionary
// cache, which may already be gone when static objects are torn down.
EnginePool& pool() {
  static EnginePool& p = *new EnginePool;
  return p;
}

// The mean word confidence of a line (0–100) to 0–1. Clean lettering reads
// 90 and more (→ 0.75 and more), hatching and other artwork the engine
// takes for letters under 79 (→ under 0.3).
float scaled(float c) {
  if (!std::isfinite(c)) return 0;
  return std::clamp((c - 72.0f) / 24.0f, 0.0f, 1.0f);
}

// Balloon outlines, panel borders, hatching and screentone: connected
// components larger than lettering (over 1/24 of the page's height or 1/12
// of its width) that cover under a quarter of their box, and specks of a
// few pixels. Left in, the engine's layout analysis takes the lettering
// among them for part of a picture, or misjudges the text size, and skips
// it. Dense components (a black balloon behind white lettering, solid
// artwork, bold glyphs) stay. Returns the 8-bit grey picture with those
// components painted white: `src` itself when it is one, else a grey copy.
PixPtr without_line_art(PixPtr src) {
  PixPtr grey;
  if (pixGetDepth(src.get()) == 8 && !pixGetColormap(src.get()))
    grey = std::move(src);
  else
    grey.reset(pixConvertTo8(src.get(), 0));
  if (!grey) return nullptr;
  const l_int32 W = pixGetWidth(grey.get()), H = pixGetHeight(grey.get());
  const l_int32 wpl = pixGetWpl(grey.get());
  const l_uint32* data = pixGetData(grey.get());

  // Ink (grey under 128) as runs along the rows, joined into 8-connected
  // components: one walk over the page, no picture per component.
  struct Run {
    l_int32 y, x0, x1;  // x1 inclusive
  };
  std::vector<Run> runs;
  std::vector<std::uint32_t> parent;
  auto root = [&parent](std::uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::size_t above = 0, above_end = 0;  // the previous row's runs
  for (l_int32 y = 0; y < H; ++y) {
    const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    const std::size_t row_start = runs.size();
    for (l_int32 x = 0; x < W;) {
      if (GET_DATA_BYTE(line, x) >= 128) {
        ++x;
        continue;
      }
      const l_int32 x0 = x;
      while (x < W && GET_DATA_BYTE(line, x) < 128) ++x;
      const auto me = static_cast<std::uint32_t>(runs.size());
      runs.push_back({y, x0, x - 1});
      parent.push_back(me);
      while (above < above_end && runs[above].x1 < x0 - 1) ++above;
      for (std::size_t a = above; a < above_end && runs[a].x0 <= x; ++a) {
        const std::uint32_t ra = root(static_cast<std::uint32_t>(a)), rb = root(me);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
      }
    }
    above = row_start;
    above_end = runs.size();
  }
  if (runs.empty()) return grey;

  struct Part {
    l_int32 x0, y0, x1, y1;
    std::uint64_t count;
  };
  std::vector<Part> parts(runs.size());
  for (std::uint32_t i = 0; i < runs.size(); ++i) {
    const std::uint32_t r = root(i);
    const Run& run = runs[i];
    Part& p = parts[r];
    const std::uint64_t n = static_cast<std::uint64_t>(run.x1 - run.x0 + 1);
    if (r == i) {
      p = {run.x0, run.y, run.x1, run.y, n};
    } else {
      p.x0 = std::min(p.x0, run.x0), p.x1 = std::max(p.x1, run.x1), p.y1 = std::max(p.y1, run.y);
      p.count += n;
    }
  }
  const l_int32 speck = std::max<l_int32>(2, H / 800);
  std::vector<char> drawn(runs.size(), 0);
  bool any = false;
  for (std::uint32_t i = 0; i < runs.size(); ++i) {
    if (root(i) != i) continue;
    const Part& p = parts[i];
    const l_int32 bw = p.x1 - p.x0 + 1, bh = p.y1 - p.y0 + 1;
    const bool tiny = bw <= speck && bh <= speck;
    if (!tiny && bh * 24 <= H && bw * 12 <= W) continue;
    if (!tiny && static_cast<double>(p.count) > 0.25 * bw * bh) continue;
    drawn[i] = 1;
    any = true;
  }
  if (!any) return grey;
  std::unique_ptr<Pix, PixFree> mask(pixCreate(W, H, 1));
  if (!mask) return grey;
  l_uint32* bits = pixGetData(mask.get());
  const l_int32 mask_wpl = pixGetWpl(mask.get());
  for (std::uint32_t i = 0; i < runs.size(); ++i) {
    if (!drawn[root(i)]) continue;
    l_uint32* line = bits + static_cast<std::size_t>(runs[i].y) * mask_wpl;
    for (l_int32 x = runs[i].x0; x <= runs[i].x1; ++x) SET_DATA_BIT(line, x);
  }
  // Anti-aliased edges lie outside the threshold; take them too.
  std::unique_ptr<Pix, PixFree> wide(pixDilateBrick(nullptr, mask.get(), 5, 5));
  pixSetMasked(grey.get(), wide ? wide.get() : mask.get(), 255);
  return grey;
}

std::string pipes_as_i(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '|' && (i == 0 || out[i - 1] == ' ') && (i + 1 == out.size() || out[i + 1] == ' ')) out[i] = 'I';
  return out;
}

}  // namespace

namespace {

Result<std::vector<Observation>> recognize_pix(std::unique_ptr<Pix, PixFree> pix, std::string_view code) {
  start_settings();
  g_calls.fetch_add(1, std::memory_order_relaxed);
  const Language& lang = language(code);
  const int W = static_cast<int>(pixGetWidth(pix.get())), H = static_cast<int>(pixGetHeight(pix.get()));
  auto lease = pool().take(data_dir(), lang);
  if (!lease) return fail(lease.error());
  // Below this the engine has nothing it could read.
  if (W < 8 || H < 8) return std::vector<Observation>{};
  Api& api = *(*lease)->api;
  pix = without_line_art(std::move(pix));
  if (!pix) return fail("decode: the recognizer could not read the image");
  std::optional<EngineTimer> timer(std::in_place);
  api.SetImage(pix.get());
  if (api.Recognize(nullptr) != 0) return std::vector<Observation>{};

  // Word by word, so that a line's confidence is the mean of its words'.
  // Per line: confidences summed, words counted, the same for "|" words.
  std::vector<EngineLine> lines;
  std::vector<int> words, pipe_words;
  std::vector<float> pipes;
  // Freed by the library: an inline destructor here would tie the program to
  // the library's vtable and so load it at start-up.
  std::unique_ptr<tesseract::ResultIterator, decltype(&TessResultIteratorDelete)> it(api.GetIterator(),
                                                                                     &TessResultIteratorDelete);
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        EngineLine line;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (text) line.text = text.get();
        while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &line.l, &line.t, &line.r, &line.b)) line.l = line.r = 0;
        line.conf = 0;
        lines.push_back(std::move(line));
        words.push_back(0);
        pipe_words.push_back(0);
        pipes.push_back(0);
      }
      std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
      const float conf = it->Confidence(tesseract::RIL_WORD);
      if (lang.latin && word && std::strcmp(word.get(), "|") == 0) {
        pipes.back() += conf;
        ++pipe_words.back();
        continue;
      }
      lines.back().conf += conf;
      ++words.back();
    } while (it->Next(tesseract::RIL_WORD));
  }
  timer.reset();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EngineLine& l = lines[i];
    // The engine reads a lone capital I in sans-serif lettering as "|"
    // and doubts it; it stands for "I" and counts as sure as its line.
    if (pipe_words[i] > 0) {
      l.text = pipes_as_i(l.text);
      if (words[i] == 0) {
        l.conf = pipes[i];
        words[i] = pipe_words[i];
      }
    }
    l.conf /= static_cast<float>(std::max(words[i], 1));
  }
  std::erase_if(lines, [](const EngineLine& l) { return l.text.empty() || l.r <= l.l || l.b <= l.t; });
  merge_fragments(lines);

  std::vector<Observation> out;
  out.reserve(lines.size());
  for (auto& l : lines) {
    Observation o;
    o.text = std::move(l.text);
    o.confidence = scaled(l.conf);
    o.x = static_cast<double>(l.l) / W;
    o.w = static_cast<double>(l.r - l.l) / W;
    o.h = static_cast<double>(l.b - l.t) / H;
    o.y = static_cast<double>(H - l.b) / H;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

Result<std::vector<Observation>> run_recognizer(std::string_view bytes, std::string_view code) {
  std::unique_ptr<Pix, PixFree> pix(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
  if (!pix) return fail("decode: the recognizer could not read the image");
  return recognize_pix(std::move(pix), code);
}

Result<std::vector<Observation>> run_recognizer(const library::RawImage& image, std::string_view code, int ppi) {
  // The engine reads the grey picture the line-art pass makes of it.
  auto pix = grey_pix_of(image);
  if (!pix) return fail("decode: the recognizer could not read the image");
  if (ppi > 0) pixSetResolution(pix.get(), ppi, ppi);
  return recognize_pix(std::move(pix), code);
}

std::optional<int> decoded_reads_the_same(std::string_view bytes) {
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  if (bytes.size() >= 33 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n" && bytes.substr(12, 4) == "IHDR") {
    const std::uint8_t depth = data[24], type = data[25];
    if (depth != 8 || (type != 0 && type != 2 && type != 4 && type != 6)) return std::nullopt;
    // The chunks before the pixels: no transparency (or stray palette) one.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
      const std::string_view name = bytes.substr(at + 4, 4);
      if (name == "IDAT") break;
      if (name == "tRNS" || name == "PLTE") return std::nullopt;
      at += 12 + std::size_t{be32(at)};
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"), &fclose);
    l_int32 x = 0, y = 0;
    if (!f || fgetPngResolution(f.get(), &x, &y) != 0 || x != y) return std::nullopt;
    return x;
  }
  if (bytes.size() >= 4 && data[0] == 0xFF && data[1] == 0xD8) {
    // The frame header: 8-bit samples, one or three components.
    for (std::size_t at = 2; at + 4 <= bytes.size();) {
      if (data[at] != 0xFF) return std::nullopt;
      const std::uint8_t marker = data[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      const std::size_t len = std::size_t{data[at + 2]} << 8 | data[at + 3];
      const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (at + 10 > bytes.size() || data[at + 4] != 8 || (data[at + 9] != 1 && data[at + 9] != 3))
          return std::nullopt;
        l_int32 x = 0, y = 0;
        if (readResolutionMemJpeg(data, bytes.size(), &x, &y) != 0 || x != y) return std::nullopt;
        return x;
      }
      if (marker == 0xDA || len < 2) return std::nullopt;
      at += 2 + len;
    }
  }
  return std::nullopt;
}

void warm_engine(std::string_view code) {
  start_settings();
  (void)pool().take(data_dir(), language(code));
}

std::size_t idle_engines(std::string_view code) { return pool().idle(data_dir(), language(code)); }

void merge_fragments(std::vector<EngineLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = i + 1; j < lines.size();) {
      EngineLine& a = lines[i];
      const EngineLine& b = lines[j];
      const int ha = a.b - a.t, hb = b.b - b.t;
      const int overlap = std::min(a.b, b.b) - std::max(a.t, b.t);
      const int gap = std::max(a.l, b.l) - std::min(a.r, b.r);
      const int hmax = std::max(ha, hb), hmin = std::min(ha, hb);
      if (hmin > 0 && overlap * 10 >= hmin * 7 && hmax * 2 <= hmin * 3 && gap >= 0 && gap * 2 <= hmax) {
        const bool b_first = b.l < a.l;
        const double wa = static_cast<double>(a.text.size()), wb = static_cast<double>(b.text.size());
        a.conf = static_cast<float>((a.conf * wa + b.conf * wb) / std::max(wa + wb, 1.0));
        a.text = b_first ? b.text + " " + a.text : a.text + " " + b.text;
        a.l = std::min(a.l, b.l);
        a.t = std::min(a.t, b.t);
        a.r = std::max(a.r, b.r);
        a.b = std::max(a.b, b.b);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
}

namespace recognizer_testing {
void set_data_dir(const fs::path& dir) {
  g_dir_override.with([&dir](fs::path& d) { d = dir; });
}
std::uint64_t calls() { return g_calls.load(); }
double engine_seconds() { return static_cast<double>(g_engine_ns.load()) * 1e-9; }
}  // namespace recognizer_testing

}  // namespace varnel::ocr
