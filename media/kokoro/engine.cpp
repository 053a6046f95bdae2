/*
 * Turns text into WAV bytes by way of phonemes, token ids and model runs. speak checks the
 * installation and phonemizes first, then fetches the cached model and takes a slot, so neither
 * phonemizing nor the first load uses up one of the slots. Each chunk gets its own style row from
 * the voice file, and the samples of all chunks are joined before the header is written. ENGINE
 * and BUSY have separate locks, and neither lock is held while the model runs.
 */
#include "media/kokoro/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/little_endian.h"
#include "base/mutex.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "media/kokoro/graph.h"
#include "media/kokoro/install.h"
#include "media/kokoro/phonemize.h"
#include "media/kokoro/runtime.h"
#include "shell/log.h"

namespace varnel::kokoro {
namespace {

// The loaded engine, shared by every synthesis; emptied by install and remove.
base::Mutex ENGINE_MU;
// Shared ownership of a const value lets forget_engine empty the cache while a running synthesis
// still uses the old model.
std::shared_ptr<const Engine> ENGINE GUARDED_BY(ENGINE_MU);
// Starts at 1, so that 0 can mean an empty cache. Each load takes a new number, even for the same
// file, so a reloaded model is never mistaken for the one before it.
std::atomic<std::uint64_t> g_next_id{1};
std::atomic<long> g_hold_ms{0};

// Syntheses in progress, at most kMaxBusy.
base::Mutex BUSY_MU;
base::CondVar BUSY_CV;
unsigned BUSY GUARDED_BY(BUSY_MU) = 0;
unsigned g_peak GUARDED_BY(BUSY_MU) = 0;

// Takes a slot when constructed and gives it back when destroyed, so every return path of speak
// frees it. The wait is a loop because a woken thread may find the slot already taken by another.
struct Release {
  Release() {
    base::MutexLock lock(BUSY_MU);
    while (BUSY >= kMaxBusy) BUSY_CV.wait(lock);
    ++BUSY;
    g_peak = std::max(g_peak, BUSY);
  }
  ~Release() {
    {
      base::MutexLock lock(BUSY_MU);
      --BUSY;
    }
    BUSY_CV.notify_one();
  }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
};

// The lock is held during the load, so callers that arrive together wait and share one model
// instead of each loading it. A failure is not cached, and the next call tries again.
Result<std::shared_ptr<const Engine>> engine(const std::filesystem::path& dir) {
  base::MutexLock lock(ENGINE_MU);
  if (ENGINE) return ENGINE;
  auto model = load_model(dir);
  if (!model) return fail("Kokoro: " + model.error());
  ENGINE = std::make_shared<const Engine>(Engine{.model = std::move(*model), .id = g_next_id++});
  return ENGINE;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    auto cp = base::decode_utf8(s, i, len);
    // An undecodable sequence becomes one replacement character, so bad input changes the text but
    // does not stop it.
    out.push_back(cp == base::kInvalidCodePoint ? U'\uFFFD' : static_cast<char32_t>(cp));
    i += len;
  }
  return out;
}

std::u32string trim(std::u32string_view s) {
  auto sp = [](char32_t c) { return base::is_white_space(static_cast<std::uint32_t>(c)); };
  std::size_t a = 0, b = s.size();
  while (a < b && sp(s[a])) ++a;
  while (b > a && sp(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}

bool breaks(char32_t c) {
  return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == U'\u2014' || c == U'\u2026';
}

// The name becomes part of a file path, so dots and slashes are refused.
bool good_voice_name(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string decimal(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::optional<int> token(char32_t c) {
  for (const auto& [ch, id] : vocabulary())
    if (ch == c) return id;
  return std::nullopt;
}

// Writes the 44 byte header and then two bytes per sample, low byte first. Two samples give a data
// size of 4, a RIFF size of 40 and 48 bytes in all; no samples give just the header.
std::string wav(const std::vector<float>& samples) {
  const auto n = static_cast<std::uint32_t>(samples.size());
  std::string out;
  out.reserve(44 + 2 * samples.size());
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  u32(36 + 2 * n);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(kSampleRate);
  u32(kSampleRate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(2 * n);
  for (float f : samples) {
    // NaN passes through clamp unchanged and has no defined integer value, so it becomes silence
    // here.
    float v = std::isnan(f) ? 0.0f : std::clamp(f, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

// Cuts after the last punctuation mark in each window of 400, else after the last space, else at
// 400 exactly. A comma at index 350 as the last mark gives a first chunk of 351 characters, comma
// included. A run of 1000 characters without marks or spaces gives 400, 400 and 200.
std::vector<std::u32string> chunks(const std::u32string& phonemes) {
  std::vector<std::u32string> out;
  if (phonemes.size() <= kChunkTokens) {
    out.push_back(trim(phonemes));
  } else {
    std::size_t p = 0;
    while (phonemes.size() - p > kChunkTokens) {
      std::u32string_view window(phonemes.data() + p, kChunkTokens);
      std::size_t cut = p + kChunkTokens;
      auto at = std::find_if(window.rbegin(), window.rend(), breaks);
      if (at == window.rend()) at = std::find(window.rbegin(), window.rend(), U' ');
      // The distance from a reverse iterator to rend is the index plus one, so the cut lies behind
      // the mark and p always advances.
      if (at != window.rend()) cut = p + static_cast<std::size_t>(window.rend() - at);
      out.push_back(trim(std::u32string_view(phonemes).substr(p, cut - p)));
      p = cut;
    }
    out.push_back(trim(std::u32string_view(phonemes).substr(p)));
  }
  std::erase_if(out, [](const std::u32string& c) { return c.empty(); });
  return out;
}

std::optional<std::vector<float>> style_row(std::string_view file, std::size_t n) {
  const std::size_t rows = file.size() / 1024;
  if (rows == 0) return std::nullopt;
  // A row is 256 floats of 4 bytes, 1024 in all. A file of 3072 bytes has rows 0 to 2, so n = 5
  // uses row 2.
  const std::size_t row = std::min(n, rows - 1);
  std::vector<float> style(256);
  for (std::size_t i = 0; i < 256; ++i) {
    std::uint32_t bits = base::le32(file.data() + row * 1024 + i * 4);
    std::memcpy(&style[i], &bits, 4);
  }
  return style;
}

void forget_engine() {
  base::MutexLock lock(ENGINE_MU);
  ENGINE.reset();
}

Result<std::string> speak(std::string_view text, std::string_view voice, float speed) {
  auto dir = base_dir();
  if (!dir) return fail(dir.error());
  if (!installed_at(*dir)) return fail("kokoroNotInstalled");
  auto phonemes = phonemize(voice, text);
  if (!phonemes) return fail(phonemes.error());
  // Text without phonemes is not an error: it yields a WAV without samples, and the model is not
  // loaded.
  if (phonemes->empty()) return wav({});
  auto shared = engine(*dir);
  if (!shared) return fail(shared.error());
  Release slot;
  if (long hold = g_hold_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  // clamp would let NaN through, so it is mapped to the slowest speed.
  speed = std::isnan(speed) ? 0.5f : std::clamp(speed, 0.5f, 2.0f);
  const auto start = std::chrono::steady_clock::now();
  const std::string name(voice);
  std::vector<float> samples;
  auto failed = [&](std::string why) -> Result<std::string> {
    log_line("kokoro", name + " failed: " + why);
    return fail(std::move(why));
  };
  for (const auto& chunk : chunks(decode(*phonemes))) {
    std::vector<std::int64_t> ids{0};
    // Characters outside the vocabulary are skipped, so a chunk may give fewer ids than it has
    // characters. The id 0 stands at both ends, and n leaves those two out when it picks the style
    // row.
    for (char32_t c : chunk)
      if (auto id = token(c)) ids.push_back(*id);
    ids.push_back(0);
    const std::size_t n = ids.size() - 2;
    if (!good_voice_name(name)) return failed("bad voice name");
    auto file = base::read_file(*dir / "voices" / (name + ".bin"));
    if (!file) return failed("No Kokoro voice \"" + name + "\"");
    auto style = style_row(*file, n);
    if (!style) return failed("The Kokoro voice \"" + name + "\" holds no style row.");
    auto out = runtime::run(**shared, ids, *style, speed);
    if (!out) return failed("Kokoro: " + out.error());
    samples.insert(samples.end(), out->begin(), out->end());
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(samples.size()) / kSampleRate);
  log_line("kokoro", name + " \u00D7 " + decimal(speed) + " " + std::to_string(decode(text).size()) + " chars \u2192 " +
                         seconds + "s of audio in " + std::to_string(ms.count()) + " ms");
  return wav(samples);
}

std::uint64_t engine_id_ForTesting() {
  base::MutexLock lock(ENGINE_MU);
  return ENGINE ? ENGINE->id : 0;
}

unsigned busy_peak_ForTesting() {
  base::MutexLock lock(BUSY_MU);
  return g_peak;
}

void hold_slot_ForTesting(std::chrono::milliseconds hold) { g_hold_ms = static_cast<long>(hold.count()); }

void reset_busy_peak_ForTesting() {
  base::MutexLock lock(BUSY_MU);
  g_peak = 0;
}

}  // namespace varnel::kokoro
