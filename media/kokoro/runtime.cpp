#include "media/kokoro/runtime.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/little_endian.h"
#include "base/mutex.h"
#include "media/kokoro/child.h"

namespace varnel::kokoro::runtime {
namespace {

namespace fs = std::filesystem;

// A chunk's samples (up to about a megabyte) in one write, not one per
// 64 KiB of the default pipe, each waking the reader. Linux lets anyone
// ask for this much.
constexpr int kPipeBytes = 1 << 20;

struct Worker {
  std::optional<Child> child;
  std::uint64_t loaded = 0;  // the engine id its session holds
};
base::Mutex WORKER_MU;
Worker WORKER GUARDED_BY(WORKER_MU);

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string frame(char type, std::string_view payload) {
  std::string out(1, type);
  put32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

struct Answer {
  char type = 0;
  std::string payload;  // a failure's text
  std::vector<float> samples;
};

// One request and its answer; nothing when the pipe broke. Samples are
// read straight into place.
std::optional<Answer> ask(Child& c, const std::string& request) {
  if (!c.write(request)) return std::nullopt;
  char head[5];
  if (!c.read_exact(head, 5)) return std::nullopt;
  Answer a;
  a.type = head[0];
  std::size_t n = base::le32(head + 1);
  if (a.type == 'S') {
    a.samples.resize(n / sizeof(float));
    const std::size_t whole = a.samples.size() * sizeof(float);
    if (!c.read_exact(reinterpret_cast<char*>(a.samples.data()), whole)) return std::nullopt;
    n -= whole;  // a torn last sample, dropped
  }
  a.payload.resize(n);
  if (n > 0 && !c.read_exact(a.payload.data(), n)) return std::nullopt;
  return a;
}

Result<Child> start() {
  return Child::start({"node", (fs::path(dir()) / "worker.mjs").string()},
                      {.pipe_in = true, .pipe_out = true, .err = Child::Err::Inherit, .pipe_bytes = kPipeBytes});
}

}  // namespace

std::string dir() {
  if (const char* v = std::getenv("VARNEL_KOKORO_RUNTIME")) return v;
  return VARNEL_KOKORO_RUNTIME_DIR;
}

bool present() {
  std::error_code ec;
  return on_path("node") && fs::is_regular_file(fs::path(dir()) / "worker.mjs", ec) &&
         fs::is_regular_file(fs::path(dir()) / "node_modules" / "onnxruntime-node" / "package.json", ec);
}

Result<std::vector<float>> run(const Engine& engine, const std::vector<std::int64_t>& tokens,
                               const std::vector<float>& style, float speed) {
  std::string inputs;
  put32(inputs, static_cast<std::uint32_t>(tokens.size()));
  inputs.append(reinterpret_cast<const char*>(tokens.data()), tokens.size() * sizeof(std::int64_t));
  inputs.append(reinterpret_cast<const char*>(style.data()), style.size() * sizeof(float));
  inputs.append(reinterpret_cast<const char*>(&speed), sizeof speed);
  const std::string request = frame('R', inputs);

  base::MutexLock lock(WORKER_MU);
  // A worker that died since the last call, or dies during this one, is
  // started again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (WORKER.child && WORKER.child->ended()) WORKER.child.reset();
    if (!WORKER.child) {
      auto c = start();
      if (!c) return fail("the runtime worker could not start: " + c.error());
      WORKER.child.emplace(std::move(*c));
      WORKER.loaded = 0;
    }
    Child& c = *WORKER.child;
    if (WORKER.loaded != engine.id) {
      WORKER.loaded = 0;  // a failed load leaves the worker without a session
      auto a = ask(c, frame('L', engine.model));
      if (!a) {
        WORKER.child.reset();
        continue;
      }
      if (a->type != 'K') return fail(a->payload);
      WORKER.loaded = engine.id;
    }
    auto a = ask(c, request);
    if (!a) {
      WORKER.child.reset();
      continue;
    }
    if (a->type != 'S') return fail(a->payload);
    return std::move(a->samples);
  }
  return fail("the runtime worker stopped");
}

void stop() {
  base::MutexLock lock(WORKER_MU);
  if (WORKER.child) {
    WORKER.child->close_in();
    WORKER.child->wait();
    WORKER.child.reset();
  }
}

int pid_ForTesting() {
  base::MutexLock lock(WORKER_MU);
  return WORKER.child ? WORKER.child->pid() : -1;
}

}  // namespace varnel::kokoro::runtime
