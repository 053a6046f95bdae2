// The duplicate finder's commands. The dispatcher runs the three blocking
// ones on a worker of its pool; cancel_dedup runs on the main thread and
// only raises the flag that the scan's workers poll.
#include "tools/dedup/commands.h"

#include "shell/dispatcher.h"
#include "shell/log.h"
#include "tools/dedup/delete.h"
#include "tools/dedup/page_image.h"
#include "tools/dedup/scan.h"

namespace varnel::dedup {

void register_commands() {
  register_command("scan_series_duplicates", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    ScanOptions o;
    o.exact = c.args.req<bool>("exact");
    o.similar = c.args.req<bool>("similar");
    o.threshold = c.args.req<std::uint32_t>("threshold");
    o.threads = c.args.opt<unsigned>("threads");
    // Lowered before the scan begins, since a flag left raised by an earlier cancel would
    // otherwise stop this scan when its workers first polled it. The flag belongs to no particular
    // call, so a cancel is not addressed to one scan.
    DEDUP_CANCEL.store(false, std::memory_order_relaxed);
    App& app = c.app;
    ProgressFn progress = [&app](std::uint64_t done, std::uint64_t total, const std::string& label) {
      app.emit("dedup:progress", events::progress_payload(done, total, label));
    };
    ScanStats stats;
    auto report = scan_series_duplicates_impl(progress, path, o, &stats);
    // The log line has to come before answer(), which takes the report by move. A cancelled scan
    // can also arrive here as a report, and then the line says so at its end.
    if (report)
      log_line("Duplicates", "scanned " + std::to_string(report->scanned_pages) + " pages: read " +
                                 std::to_string(stats.hash_reads.load()) + " for digests, decoded " +
                                 std::to_string(stats.dhash_decodes.load()) + " for fingerprints, read " +
                                 std::to_string(stats.thumb_reads.load()) + " for thumbnails" +
                                 (report->cancelled ? " (cancelled)" : ""));
    return answer(std::move(report));
  });
  register_command("cancel_dedup", [](Call&) -> Result<json> {
    // Raises the flag and answers null at once, without waiting for the scan to notice. The scan's
    // own call gives its answer separately.
    DEDUP_CANCEL.store(true, std::memory_order_relaxed);
    return json(nullptr);
  });
  register_command("delete_duplicate_pages", [](Call& c) -> Result<json> {
    auto selections = selections_from_json(c.args.req<json>("selections"));
    // fail() has to leave the handler here, because the next line dereferences selections, which
    // holds no value on this path.
    if (!selections) c.args.fail("selections", selections.error());
    return json(delete_duplicate_pages_impl(*selections));
  });
  register_command("dedup_page_image", [](Call& c) -> Result<json> {
    auto chapter = c.args.req<std::string>("chapterPath");
    auto entry = c.args.req<std::string>("entry");
    auto in_archive = c.args.req<bool>("inArchive");
    return answer(dedup_page_image_impl(chapter, entry, in_archive));
  });
}

}  // namespace varnel::dedup
