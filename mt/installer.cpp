#include "mt/installer.h"

#include "base/mutex.h"
#include "mt/files.h"
#include "mt/http.h"
#include "mt/model_dir.h"
#include "mt/worker.h"
#include "pemlox/cache.h"

namespace varnel::offline_mt {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kEventStep = 1 << 20;

// Installations and removals, one at a time.
base::Mutex& INSTALL = *new base::Mutex;

struct Plan {
  Leg leg;
  Records files;
};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Downloads, checks and stages one leg, then renames it into place.
Result<void> install_leg(const fs::path& dir, Http& client, const Plan& plan, std::uint64_t& done, std::uint64_t total,
                         const Report& report) {
  const auto leg_dir = dir / plan.leg.folder();
  const auto staging = dir / ("." + plan.leg.folder() + ".new");
  remove_quietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(ec.message());
  auto failed = [&](std::string why) -> Result<void> {
    remove_quietly(staging);
    return fail(std::move(why));
  };
  std::string version;
  for (const auto& r : plan.files) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(static_cast<std::size_t>(std::min(r.attachment.size, kMaxReserve)));
    std::uint64_t marker = 0;
    auto got = client.get(attachment_origin() + "/" + r.attachment.location, [&](std::string_view chunk) {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      std::uint64_t running = done + buffer.size();
      if (running - marker > kEventStep) {
        marker = running;
        report({"download", running, total});
      }
      return true;
    });
    if (!got) return failed(got.error());
    if (got->status < 200 || got->status > 299)
      return failed("The download failed (" + status_text(got->status) + ").");
    done += std::max<std::uint64_t>(r.attachment.size, buffer.size());
    if (!r.decompressed_hash) return failed("No checksum for the model.");
    auto bytes = pemlox::cache::verify_and_decompress(buffer, *r.decompressed_hash);
    if (!bytes) return failed("The download was damaged (checksum mismatch). Try again.");
    std::vector<std::uint8_t>().swap(buffer);
    auto written =
        write_file(staging / r.name, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!written) return failed(written.error());
    if (r.file_type == "model") version = r.version;
  }
  report({"verify", done, total});
  if (auto w = write_file(staging / "VERSION", version); !w) return failed(w.error());
  forget_engines(plan.leg);
  remove_quietly(leg_dir);
  fs::rename(staging, leg_dir, ec);
  if (ec) return failed(ec.message());
  return {};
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
    if (leg_installed(*dir, l)) continue;
    auto files = leg_files(**records, l);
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
  forget_engines(std::nullopt);
  auto dir = offline_mt::dir();
  if (!dir) return fail(kNotReady);
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace varnel::offline_mt
