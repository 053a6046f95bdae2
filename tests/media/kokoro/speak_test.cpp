// Synthesis through the runtime worker on a stand-in model, beside
// onnxruntime-node running the same patched model directly.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "media/kokoro/engine.h"
#include "media/kokoro/graph.h"
#include "media/kokoro/phonemize.h"
#include "media/kokoro/runtime.h"
#include "tests/media/kokoro/models.h"

namespace varnel::kokoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs speak() from text to WAV on a small generated model and compares the bytes with a WAV
// assembled here. The suite creates the model once in a shared home folder, install() copies it
// and two voices into the engine folder, and the engine is forgotten before each test so that it
// is loaded from disk again. reference_wav() takes the same phonemes, chunks, tokens and style
// rows but runs the model without the worker. The environment, the loaded engine and the worker
// belong to the whole process, so tests set up the state they rely on. Later tests cover refusals,
// reloading, a lost worker and concurrent calls.
std::string voice_file(std::size_t rows) {
  std::string f(rows * 1024, '\0');
  // A row is 256 floats of 4 bytes, 1024 bytes in all. The sine gives the rows different contents,
  // so that picking a wrong row hands the model other numbers.
  for (std::size_t i = 0; i < rows * 256; ++i) {
    float v = static_cast<float>(std::sin(static_cast<double>(i) * 0.01)) * 0.5f;
    std::memcpy(f.data() + i * 4, &v, 4);
  }
  return f;
}

class KokoroSpeak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder is removed in TearDownTestSuite, after the worker has
    // been stopped, and not at some point during program exit.
    home_ = new testing::TempDir("speak");
    ::setenv("XDG_DATA_HOME", home_->path().c_str(), 1);
    ::setenv("VARNEL_KOKORO_RUNTIME", KOKORO_RUNTIME, 1);
    testing::fixture({"model", (home_->path() / "model.onnx").string(), "64"});
  }
  static void TearDownTestSuite() {
    runtime::stop();
    forget_engine();
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override { forget_engine(); }
  static fs::path engine() { return home_->path() / "com.varnel.desktop" / "kokoro"; }
  static void install() {
    fs::create_directories(engine() / "voices");
    // The engine folder outlives a test, and one test leaves a broken model in it, so an existing
    // file has to be overwritten.
    fs::copy_file(home_->path() / "model.onnx", engine() / "model.onnx", fs::copy_options::overwrite_existing);
    testing::write(engine() / "VERSION", "1.0");
    testing::write(engine() / "voices" / "af_heart.bin", voice_file(510));
    // 1000 bytes is less than one row, which makes this a voice that exists but cannot be used.
    testing::write(engine() / "voices" / "af_tiny.bin", std::string(1000, '\0'));
  }
  // The WAV of the same model, patched, run by onnxruntime-node directly
  // on each chunk; `count` is how many chunks the phonemes made.
  static std::string reference_wav(const std::string& text, float speed, std::size_t* count = nullptr) {
    auto phonemes = phonemize("af_heart", text);
    EXPECT_TRUE(phonemes);
    std::u32string all;
    // chunks() counts code points, not bytes, so the UTF-8 is decoded first. `len` receives the
    // number of bytes that each character took.
    for (std::size_t i = 0; i < phonemes->size();) {
      std::size_t len = 1;
      all.push_back(static_cast<char32_t>(base::decode_utf8(*phonemes, i, len)));
      i += len;
    }
    auto patched = load_model(engine());
    EXPECT_TRUE(patched);
    testing::write(home_->path() / "patched.onnx", *patched);
    const auto voice = testing::slurp(engine() / "voices" / "af_heart.bin");
    std::vector<float> samples;
    const auto parts = chunks(all);
    if (count) *count = parts.size();
    for (const auto& chunk : parts) {
      // The sequence starts and ends with a 0 that is not counted when the style row is chosen:
      // three tokens make five ids and select by 3. Characters without a token are skipped, so the
      // count can be lower than the chunk's length.
      std::vector<std::int64_t> ids{0};
      for (char32_t c : chunk)
        if (auto id = token(c)) ids.push_back(*id);
      ids.push_back(0);
      auto style = *style_row(voice, ids.size() - 2);
      auto out = testing::reference(
          home_->path() / "patched.onnx",
          json::array({{{"name", "input_ids"}, {"type", "int64"}, {"dims", {1, ids.size()}}, {"data", ids}},
                       {{"name", "style"}, {"type", "float32"}, {"dims", {1, 256}}, {"data", style}},
                       {{"name", "speed"}, {"type", "float32"}, {"dims", {1}}, {"data", {speed}}}}));
      // Samples of successive chunks are joined without a gap, and one header is written for all
      // of them.
      for (double v : out["waveform"]["data"]) samples.push_back(static_cast<float>(v));
    }
    return wav(samples);
  }
  static inline testing::TempDir* home_ = nullptr;
};

TEST_F(KokoroSpeak, EmptyPhonemesNeedNoModel) {
  fs::remove_all(engine());
  EXPECT_EQ(speak("Hello", "af_heart", 1).error(), "kokoroNotInstalled");
  install();
  // Stopping the worker here lets the last check show that none was started by the calls in the
  // loop.
  runtime::stop();
  for (const char* text : {"", "#%&"}) {
    // The voice has no file, yet the call succeeds: without phonemes the result is a bare 44-byte
    // header, and neither the voice nor the model is needed.
    auto w = speak(text, "af_nobody", 1);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 44u);
  }
  EXPECT_EQ(engine_id_ForTesting(), 0u);
  EXPECT_EQ(runtime::pid_ForTesting(), -1);
}

TEST_F(KokoroSpeak, SamplesEqualTheRuntimeRunDirectly) {
  install();
  auto w = speak("Hello world.", "af_heart", 1.0f);
  ASSERT_TRUE(w) << w.error();
  // Keeps the comparison below from passing on two results that are equal because both are empty.
  EXPECT_GT(w->size(), 44u + 2 * 1000);
  EXPECT_EQ(*w, reference_wav("Hello world.", 1.0f));
  // The speed is clamped to [0.5, 2].
  EXPECT_EQ(*speak("Hello world.", "af_heart", 5.0f), reference_wav("Hello world.", 2.0f));
  // Other programs read the file.
  testing::write(home_->path() / "out.wav", *w);
  bool ok = false;
  auto info = testing::capture({"soxi", "-r", (home_->path() / "out.wav").string()}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(info, "24000\n");
  auto frames = testing::capture({KOKORO_PYTHON, "-c",
                                  "import sys, wave; w = wave.open(sys.argv[1]); "
                                  "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())",
                                  (home_->path() / "out.wav").string()},
                                 &ok);
  EXPECT_TRUE(ok);
  // A frame is one 16-bit sample, so the bytes after the header are halved.
  EXPECT_EQ(frames, "1 2 24000 " + std::to_string((w->size() - 44) / 2) + "\n");
}

TEST_F(KokoroSpeak, ALongTextIsReadChunkByChunkWithNothingBetween) {
  install();
  // Twelve sentences of 51 characters make 612, chosen to exceed the 400 that fit in one chunk.
  std::string text;
  for (int i = 0; i < 12; ++i) text += "The narrator reads every bubble on the page aloud. ";
  std::size_t count = 0;
  auto want = reference_wav(text, 1.0f, &count);
  // Without a second chunk the test would say nothing about how chunks are joined.
  EXPECT_GE(count, 2u);
  auto w = speak(text, "af_heart", 1.0f);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(*w, want);
}

TEST_F(KokoroSpeak, VoiceFailuresNameTheVoice) {
  install();
  // This name is refused for its form, while the next one is well formed and merely has no file.
  EXPECT_EQ(speak("Hi", "a../x", 1).error(), "bad voice name");
  EXPECT_EQ(speak("Hi", "af_nobody", 1).error(), "No Kokoro voice \"af_nobody\"");
  EXPECT_NE(speak("Hi", "af_tiny", 1).error().find("\"af_tiny\""), std::string::npos);
  // A broken model is reported and not cached.
  testing::write(engine() / "model.onnx", "broken");
  forget_engine();
  EXPECT_EQ(speak("Hi", "af_heart", 1).error(), "Kokoro: model.onnx is not an ONNX model");
  // An id of 0 means that no engine is loaded, so the failed load left nothing behind.
  EXPECT_EQ(engine_id_ForTesting(), 0u);
}

TEST_F(KokoroSpeak, ReloadsAfterInstallAndRestartsAKilledWorker) {
  install();
  ASSERT_TRUE(speak("Hi", "af_heart", 1));
  auto first = engine_id_ForTesting();
  ASSERT_TRUE(speak("Hi", "af_heart", 1));
  // An unchanged id shows that the second call reused the loaded engine.
  EXPECT_EQ(engine_id_ForTesting(), first);
  forget_engine();  // what install and remove do
  ASSERT_TRUE(speak("Hi", "af_heart", 1));
  EXPECT_NE(engine_id_ForTesting(), first);
  int pid = runtime::pid_ForTesting();
  // Has to stop the test when there is no worker: kill() with -1 would signal every process it may
  // reach, and with 0 the whole process group.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // Gives the signal time to take effect, so that the next call meets a worker that is already
  // gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto again = speak("Hi", "af_heart", 1);
  EXPECT_TRUE(again) << again.error();
  EXPECT_NE(runtime::pid_ForTesting(), pid);
}

// The worker drops its session when a load fails; the next call loads again.
TEST_F(KokoroSpeak, AFailedLoadIsReportedAndTheEarlierModelRunsAgain) {
  install();
  auto model = load_model(engine());
  ASSERT_TRUE(model);
  // The engines are built by hand because load_model() would refuse the bad bytes itself and the
  // worker would never see them. The ids differ so that the worker can tell one model from the
  // other.
  const Engine good{.model = *model, .id = 1000}, bad{.model = "not a model", .id = 1001};
  const std::vector<std::int64_t> ids{0, 50, 51, 0};
  const std::vector<float> style(256, 0.25f);
  auto before = runtime::run(good, ids, style, 1.0f);
  ASSERT_TRUE(before) << before.error();
  auto failed = runtime::run(bad, ids, style, 1.0f);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  auto after = runtime::run(good, ids, style, 1.0f);
  ASSERT_TRUE(after) << after.error();
  // Exact equality is expected, since the same model gets the same input on both sides of the
  // failure.
  EXPECT_EQ(*after, *before);
}

TEST_F(KokoroSpeak, AdmitsThreeAtOnce) {
  install();
  // Loads the engine and starts the worker beforehand, and the peak is reset only afterwards, so
  // that the threads alone are measured.
  ASSERT_TRUE(speak("Hi", "af_heart", 1));
  reset_busy_peak_ForTesting();
  // Holding each slot for 300 ms makes the calls overlap; short calls might otherwise finish
  // before the limit is reached.
  hold_slot_ForTesting(std::chrono::milliseconds(300));
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> errors;
  const std::string text = "One two three four five six seven eight nine ten.";
  // Four threads compete for three slots. The empty error list shows that the call left over waits
  // its turn and is not refused.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 3; ++k)
        if (auto w = speak(text, "af_heart", 1); !w) {
          std::lock_guard lock(mu);
          errors.push_back(w.error());
        }
    });
  for (auto& t : threads) t.join();
  // The hold is a setting of the whole process and would slow down later calls.
  hold_slot_ForTesting(std::chrono::milliseconds(0));
  EXPECT_EQ(errors, std::vector<std::string>{});
  // Equality checks both sides: the limit was reached and never exceeded.
  EXPECT_EQ(busy_peak_ForTesting(), kMaxBusy);
}

}  // namespace
}  // namespace varnel::kokoro
