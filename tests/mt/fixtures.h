// What the offline translator's tests share: a fake registry (fake_registry.py)
// started for the life of the object, files packed by `zstd` and hashed by
// `sha256sum`, record builders, and tiny generated models in leg folders.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pemlox/spm.h"
#include "tests/http_client.h"

// Gives the tests real external pieces to work against: a Python HTTP server in a child process,
// files packed and hashed by command-line tools, and small models that translate. A test builds
// records with serve_leg(), which stores the files through FakeRegistry::serve(), joins them with
// concat() and publishes them with set_records_list(). Models::install() goes round the registry
// and writes a leg folder straight to disk. Servers and model builders each own a TempDir, so
// their files go away with the object.
extern char** environ;

namespace varnel::offline_mt::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads until end of file before pclose(), so a command with much output can't block on a full
// pipe. A non-zero exit fails the running test but still returns what was read.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

// Missing parent folders are made and an existing file is replaced. The stream is a temporary,
// closed at the end of the statement, so another process can read the whole file once this
// returns.
inline void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// True when every word of `s` is `word` and there is at least one.
inline bool all_words(const std::string& s, const std::string& word) {
  std::istringstream in(s);
  std::size_t n = 0;
  for (std::string w; in >> w; ++n)
    if (w != word) return false;
  return n > 0;
}
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    // The process id keeps parallel test programs apart and the counter keeps objects within one
    // program apart; remove_all() then clears what an earlier process with the same id may have
    // left.
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() /
            ("varnel-mt-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // Owner rights are added back first, since a folder without them can't be emptied. The error
    // codes keep a failure from throwing out of the destructor.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class FakeRegistry {
 public:
  FakeRegistry() : root_("registry") {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the write end of its own input pipe, or closing stdin_ in the parent
    // would never show it an end of file.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = VARNEL_SOURCE_DIR "/tests/mt/fake_registry.py";
    std::string root = root_.path().string();
    char* argv[] = {const_cast<char*>("python3"), script.data(), root.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("python3");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    // Blocks until the script prints its port, so a constructed object already knows where to send
    // requests.
    if (!f || std::fscanf(f, "%hu", &port_) != 1) throw std::runtime_error("fake registry gave no port");
    std::fclose(f);
  }
  ~FakeRegistry() { stop(); }
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  void stop() {
    if (pid_ < 0) return;
    ::close(stdin_);
    int status = 0;
    // With its input closed the script is expected to end by itself; this waits for that and reaps
    // it. Resetting pid_ below makes a second stop(), such as the destructor's, do nothing.
    if (::waitpid(pid_, &status, 0) < 0) ::kill(pid_, SIGKILL);
    pid_ = -1;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const fs::path& root() const { return root_.path(); }

  // The answer is handed to the running server as three files, so a test can change it between
  // requests without a restart.
  void set_records(const std::string& body, const std::string& type = "application/json", int status = 200) {
    write(root() / "records.body", body);
    write(root() / "records.type", type);
    write(root() / "records.status", std::to_string(status));
  }
  void set_records_list(const json& records) { set_records(json{{"data", records}}.dump()); }

  // The hash is of the raw bytes and the size is of the packed file, matching decompressedHash and
  // attachment.size in a record.
  struct Packed {
    std::string hash;
    std::uint64_t size;
  };
  // Packs `raw` with zstd under `location`; its hash comes from sha256sum.
  Packed serve(const std::string& location, const std::string& raw) {
    auto src = root() / "raw" / location;
    write(src, raw);
    auto dst = root() / "files" / location;
    fs::create_directories(dst.parent_path());
    run("zstd -q -f -3 '" + src.string() + "' -o '" + dst.string() + "'");
    std::string sum = run("sha256sum '" + src.string() + "'");
    return {sum.substr(0, 64), fs::file_size(dst)};
  }
  // Asks the server itself, so it has to be called before stop().
  json requests() const {
    return json::parse(varnel::testing::HttpClient(port_).request(boost::beast::http::verb::get, "/_requests").body);
  }

 private:
  // Declared first and so destroyed last: the server has stopped before its folder is removed.
  TempDir root_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  unsigned short port_ = 0;
};

// One registry record.
inline json record(const std::string& name, const std::string& type, const std::string& src, const std::string& trg,
                   const std::string& version, const json& hash, const std::string& location, std::uint64_t size) {
  return {{"name", name},
          {"fileType", type},
          {"sourceLanguage", src},
          {"targetLanguage", trg},
          {"version", version},
          {"decompressedHash", hash},
          {"attachment", {{"location", location}, {"size", size}}},
          {"id", "r-" + name}};
}

// Serves the files of one leg ("model", "vocab" and optionally "lex" with
// the given bytes) and returns their records.
inline json serve_leg(FakeRegistry& fake, const std::string& a, const std::string& b, const std::string& model,
                      const std::string& vocab, const std::string& version = "3.1.0") {
  json out = json::array();
  const std::string leg = a + b;
  // The model comes first and the vocabulary second, and tests rely on it when they alter record
  // [0] or [1]. For ja and en the names are model.jaen.intgemm.alphas.bin and vocab.jaen.spm.
  for (auto [type, bytes] : {std::pair{std::string("model"), model}, std::pair{std::string("vocab"), vocab}}) {
    std::string name = type + "." + leg + (type == "model" ? ".intgemm.alphas.bin" : ".spm");
    auto p = fake.serve("main/" + leg + "/" + name + ".zst", bytes);
    out.push_back(record(name, type, a, b, version, p.hash, "main/" + leg + "/" + name + ".zst", p.size));
  }
  return out;
}

inline json concat(std::initializer_list<json> parts) {
  json all = json::array();
  for (const auto& p : parts)
    for (const auto& r : p) all.push_back(r);
  return all;
}

// Tiny working models: one SentencePiece vocabulary trained at test time
// and models written by tests/pemlox/make_model.py, whose output leans on
// one chosen word.
class Models {
 public:
  Models() : dir_("models") {
    {
      // The inner block closes the corpus, flushing it, before spm_train reads it.
      std::ofstream corpus(dir_.path() / "corpus.txt");
      const char* lines[] = {"the cat sat on the mat.", "a dog ran in the park!", "we read comics every night.",
                             "hello there, how are you?", "the quick brown fox jumps over the lazy dog."};
      for (int r = 0; r < 40; ++r)
        for (auto* l : lines) corpus << l << "\n";
    }
    // Without the hard limit, a corpus too small for 320 pieces trains a smaller vocabulary
    // instead of failing, which is why later code asks spm_ for its size. Byte fallback covers
    // characters unseen in the corpus with byte pieces.
    run("spm_train --minloglevel=2 --input=" + (dir_.path() / "corpus.txt").string() +
        " --model_prefix=" + (dir_.path() / "vocab").string() +
        " --vocab_size=320 --hard_vocab_limit=false --byte_fallback=true >/dev/null 2>&1");
    vocab_ = slurp(dir_.path() / "vocab.model");
    std::vector<std::uint8_t> b(vocab_.begin(), vocab_.end());
    spm_ = pemlox::spm::SpmVocab::from_bytes(b);
  }

  const std::string& vocab() const { return vocab_; }
  // A model whose every output piece is `word`'s (one piece with its space).
  std::string model(const std::string& word, int seed = 1) {
    auto ids = spm_.encode(word);
    // The bias can favour a single piece, so the word has to encode to exactly one.
    EXPECT_EQ(ids.size(), 1u) << word;
    return make("--seed " + std::to_string(seed) + " --vocab " + std::to_string(spm_.size()) + " --bias-on " +
                std::to_string(ids.at(0)));
  }
  // A model smaller than the vocabulary: words outside its table stop it.
  std::string stopping_model() { return make("--vocab 40"); }

  // Writes an installed leg folder.
  void install(const fs::path& dir, const std::string& leg, const std::string& model,
               const std::string& version = "3.1.0") {
    write(dir / leg / "model.bin", model);
    write(dir / leg / "vocab.spm", vocab_);
    write(dir / leg / "VERSION", version);
  }

 private:
  TempDir dir_;
  std::string vocab_;
  std::string make(const std::string& args) {
    auto out = dir_.path() / ("m" + std::to_string(count_++));
    run(std::string(PEMLOX_PYTHON) + " " VARNEL_SOURCE_DIR "/tests/pemlox/make_model.py " + out.string() +
        " --kind int8 --eos " + std::to_string(spm_.eos_id) + " " + args);
    return slurp(out / "model.bin");
  }

  pemlox::spm::SpmVocab spm_;
  int count_ = 0;
};

}  // namespace varnel::offline_mt::testing
