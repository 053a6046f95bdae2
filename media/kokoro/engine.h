// The built-in speech engine: text to a WAV file (16-bit mono PCM at
// 24000 Hz) on this computer.
//
// `speak` phonemizes the text, cuts the phonemes into chunks of at most 400
// tokens and runs each chunk through the patched model in the runtime
// worker. The patched model is loaded once into `ENGINE`, shared by every
// synthesis and dropped by install and remove (`forget_engine`). At most
// three syntheses run at once (`BUSY`); a fourth waits for a slot. Blocking:
// call it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varnel::kokoro {

// The patched model, serialized; never changed once built. `id` tells the
// worker whether it already holds this model.
struct Engine {
  std::string model;
  std::uint64_t id = 0;
};

inline constexpr unsigned kMaxBusy = 3;
inline constexpr std::size_t kChunkTokens = 400;
inline constexpr int kSampleRate = 24000;

Result<std::string> speak(std::string_view text, std::string_view voice, float speed);

// Empties the engine cache under its lock; running syntheses keep theirs.
void forget_engine();

std::optional<int> token(char32_t c);
std::string wav(const std::vector<float>& samples);
// The phoneme string's chunks, trimmed, none empty.
std::vector<std::u32string> chunks(const std::u32string& phonemes);
// The style row for a chunk of `n` tokens from a voice file's bytes; a file
// without a whole row has none.
std::optional<std::vector<float>> style_row(std::string_view voice_file, std::size_t n);

// Test hooks: the cached engine's id (0 when empty) and the most
// syntheses that held a slot at once.
std::uint64_t engine_id_ForTesting();
unsigned busy_peak_ForTesting();
void reset_busy_peak_ForTesting();
// Keeps every admitted synthesis in its slot this long before it runs.
void hold_slot_ForTesting(std::chrono::milliseconds hold);

}  // namespace varnel::kokoro
