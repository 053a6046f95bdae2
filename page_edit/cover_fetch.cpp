/*
 * Downloads a cover image from one permitted URL prefix and remembers the latest success in a
 * single slot. A call checks the prefix, then the slot, and only then goes to the network;
 * failures return early and leave the slot as it was.
 */
#include "page_edit/cover_fetch.h"

#include <optional>
#include <utility>

#include "base/mutex.h"
#include "net/http_client.h"
#include "sources/net/mangadex_endpoints.h"

namespace varnel::page_edit {
namespace {

struct LastCover {
  std::string url;
  std::string bytes;
};

base::Mutex g_last_mu;
std::optional<LastCover> LAST_COVER GUARDED_BY(g_last_mu);

}  // namespace

void clear_last_cover_ForTesting() {
  base::MutexLock lock(g_last_mu);
  LAST_COVER.reset();
}

Result<std::string> fetch_mangadex_cover(const std::string& url) {
  const std::string prefix = sources::mangadex_cover_prefix();
  if (!url.starts_with(prefix)) return fail("Covers are only fetched from MangaDex.");
  {
    base::MutexLock lock(g_last_mu);
    // The return copies the bytes while the lock is still held, so a concurrent store can't change
    // them midway.
    if (LAST_COVER && LAST_COVER->url == url) return LAST_COVER->bytes;
  }
  auto client = net::http_client({.user_agent = "Varnel/0.11.0",
                                  .total = std::chrono::seconds(60),
                                  .stall = std::chrono::milliseconds(0),
                                  .max_body = kMaxCoverBytes,
                                  .https_only = true,
                                  .ca_file = sources::mangadex_ca_file()});
  if (!client) return fail(client.error());
  auto reply = client->get(url);
  if (!reply) return fail("Couldn't download the cover: " + reply.error());
  // Tested before the status, so an oversized error page is reported as too big.
  if (reply->over_limit) return fail("That image is over 40 MB, too big for a cover.");
  // A redirect reply also ends here, since 3xx lies outside 200 to 299.
  if (reply->status < 200 || reply->status > 299)
    return fail("Couldn't download the cover: HTTP status " + std::to_string(reply->status));
  {
    base::MutexLock lock(g_last_mu);
    // The slot takes a copy, which leaves the body free to be moved out below.
    LAST_COVER = LastCover{url, reply->body};
  }
  return std::move(reply->body);
}

}  // namespace varnel::page_edit
