/*
 * Downloads, verifies and stages model files, and deletes them again. install_with gets the record
 * list, works out which legs of the pair are missing and plans all of them before the first
 * download; install_leg then handles one leg at a time, passing each file through unpack before
 * the staging folder is committed. A running byte count is passed by reference through all legs,
 * so progress covers the whole installation. A leg committed before a later one fails stays in
 * place, and the next attempt skips it.
 */
#include "mt/installer.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <cstdio>
#include <memory>

#include "base/mutex.h"
#include "mt/files.h"
#include "mt/http.h"
#include "mt/model_dir.h"
#include "mt/worker.h"
#include "net/package.h"
#include "pemlox/cache.h"

namespace varnel::offline_mt {
namespace {

namespace fs = std::filesystem;

// Progress is reported after more than 1 MiB of new bytes, not for each piece received.
constexpr std::uint64_t kEventStep = 1 << 20;

// Installations and removals, one at a time.
base::Mutex& INSTALL = *new base::Mutex;

// One missing leg with the records leg_files chose for it.
struct Plan {
  Leg leg;
  Records files;
};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const std::string kDamaged = "The download was damaged (checksum mismatch). Try again.";

// Unpacks the Zstandard stream in `packed` into `out`, checking the SHA-256
// of what it unpacks against `expected`, never holding more than a chunk.
Result<void> unpack(const fs::path& packed, const fs::path& out, const std::string& expected) {
  File in(std::fopen(packed.c_str(), "rb"));
  if (!in) return fail(kDamaged);
  File to(std::fopen(out.c_str(), "wb"));
  if (!to) return fail(std::string("Could not write ") + out.string() + ".");
  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!ctx || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return fail(kDamaged);
  std::vector<char> src(ZSTD_DStreamInSize()), dst(ZSTD_DStreamOutSize());
  std::uint64_t unpacked = 0;
  // Holds the last result of ZSTD_decompressStream, which is 0 once a frame is complete and
  // flushed. Starting at 1 forces the first read, so an empty file fails as damaged.
  std::size_t r = 1;
  while (r != 0) {
    std::size_t got = std::fread(src.data(), 1, src.size(), in.get());
    if (got == 0) return fail(kDamaged);  // the stream ends inside its frame
    ZSTD_inBuffer from{src.data(), got, 0};
    while (from.pos < from.size && r != 0) {
      ZSTD_outBuffer into{dst.data(), dst.size(), 0};
      r = ZSTD_decompressStream(ctx.get(), &into, &from);
      if (ZSTD_isError(r)) return fail(kDamaged);
      unpacked += into.pos;
      // Checked before the write, so the chunk that passes the limit never reaches the disk.
      if (unpacked > kMaxUnpacked) return fail(std::string(kTooLargeUnpacked));
      if (into.pos && (std::fwrite(dst.data(), 1, into.pos, to.get()) != into.pos ||
                       EVP_DigestUpdate(md.get(), dst.data(), into.pos) != 1))
        return fail(std::string("Could not write ") + out.string() + ".");
    }
  }
  // Buffered bytes may fail to reach the file only now, and the closer ignores what fclose
  // returns, so the flush is where such an error is caught.
  if (std::fflush(to.get()) != 0) return fail(std::string("Could not write ") + out.string() + ".");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &length) != 1) return fail(kDamaged);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // High half first: byte 0xAF gives "af". The digits are lower case and the comparison is
    // exact, so the expected hash must be lower case too.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  if (hex != expected) return fail(kDamaged);
  return {};
}

// Downloads, checks and stages one leg, then renames it into place.
Result<void> install_leg(const fs::path& dir, Http& client, const Plan& plan, std::uint64_t& done, std::uint64_t total,
                         const Report& report) {
  auto staging = net::Staging::make(dir / ("." + plan.leg.folder() + ".new"));
  if (!staging) return fail(staging.error());
  std::string version;
  for (const auto& r : plan.files) {
    // The download goes to a file beside its target, then unpacks beside it.
    const auto packed = staging->path() / (r.name + ".download");
    // Starts at 0 for each file while running counts all files, so once more than 1 MiB is done, a
    // new file's first callback reports at once.
    std::uint64_t marker = 0;
    net::Download d;
    d.url = attachment_origin() + "/" + r.attachment.location;
    d.file = packed;
    d.max_bytes = net::download_allowance(r.attachment.size);
    d.too_large = std::string(kTooLargeDownload);
    d.write_failed = "Could not write " + packed.string() + ".";
    d.success_only = true;
    d.progress = [&](std::uint64_t received, std::uint64_t) {
      std::uint64_t running = done + received;
      if (running - marker > kEventStep) {
        marker = running;
        report({"download", running, total});
      }
    };
    auto got = net::download(client.client(), d);
    if (!got) return fail(got.error());
    if (got->status < 200 || got->status > 299) return fail("The download failed (" + status_text(got->status) + ").");
    // Counts the larger of published and received size: 500 published and 480 received adds 500,
    // which keeps done in step with a total summed from published sizes.
    done += std::max<std::uint64_t>(r.attachment.size, got->bytes);
    if (!r.decompressed_hash) return fail("No checksum for the model.");
    auto unpacked = unpack(packed, staging->path() / r.name, *r.decompressed_hash);
    // Removed whether or not unpacking worked, so the packed copy is not committed with the leg.
    remove_quietly(packed);
    if (!unpacked) return fail(unpacked.error());
    if (r.file_type == "model") version = r.version;
  }
  report({"verify", done, total});
  // leg_installed requires VERSION, so it is written only after every file has passed its check.
  // It holds the model record's version, not that of the vocabulary or lex file.
  if (auto w = write_file(staging->path() / "VERSION", version); !w) return fail(w.error());
  // Reached only when the whole leg is staged, so a failed download or checksum leaves the engines
  // alone.
  forget_engines(plan.leg);
  return staging->commit(dir / plan.leg.folder());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Progress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["done"] = p.done;
  j["total"] = p.total;
}

Result<Status> install_with(std::string_view source, std::string_view target, const Report& report) {
  auto dir = offline_mt::dir();
  if (!dir) return fail(kNotReady);
  base::MutexLock lock(INSTALL);
  auto records = fetch_records();
  if (!records) return fail(records.error());
  auto ls = legs(source, target);
  if (!ls) return fail("There's no built-in model for " + std::string(source) + " \u2192 " + std::string(target) + ".");
  std::vector<Plan> plan;
  std::uint64_t total = 0;
  for (const auto& l : *ls) {
    // With de-en present, de to fr plans only en-fr, and total counts only that leg's files.
    if (leg_installed(*dir, l)) continue;
    auto files = leg_files(**records, l);
    // Fails before anything is downloaded when any missing leg has no complete set of files.
    if (!files) return fail("There's no built-in model for " + l.source + " \u2192 " + l.target + ".");
    for (const auto& f : *files) total += f.attachment.size;
    plan.push_back({l, std::move(*files)});
  }
  std::uint64_t done = 0;
  report({"download", 0, total});
  auto client = http();
  if (!client) return fail(client.error());
  for (const auto& p : plan)
    if (auto r = install_leg(*dir, *client, p, done, total, report); !r) return fail(r.error());
  report({"done", total, total});
  return status(source, target);
}

Result<void> remove() {
  base::MutexLock lock(INSTALL);
  // Engines go before the files they were loaded from. RECORDS is not cleared here, so the list in
  // memory outlives the records.json deleted with the folder.
  forget_engines(std::nullopt);
  auto dir = offline_mt::dir();
  if (!dir) return fail(kNotReady);
  std::error_code ec;
  // A folder that does not exist is no error for remove_all, so removing twice succeeds.
  fs::remove_all(*dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace varnel::offline_mt
