// The sending side: a selection of items to one peer, as a background
// transfer that the "share:transfer" events follow.
//
// A push peer gets an offer, 1 s polls until its user answers (given up
// after 180 s), and one streamed PUT per accepted item. A peer that
// advertises TLS is reached only over TLS, pinned to the fingerprint first
// seen for its id: no plain-HTTP fall-back. A pull peer finds an
// `Outgoing` in this device's inbox. The transfer holds its own reference
// to `Shared`, so it runs to its end even after the service stops; its
// staging folder is removed when the push ends or the preparation fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "share/records.h"
#include "shell/result.h"

namespace varnel::share {

struct Shared;

inline constexpr std::size_t kMaxSendItems = 2000;
inline constexpr std::uint64_t kAnswerWaitSeconds = 180;
inline constexpr std::size_t kUploadChunk = 262144;

// The client options of a transfer: pinned to `fp` (plain HTTP when it is
// empty), 5 s to connect, no time or stall limit (the peer's user answers
// at leisure), no user agent.
net::ClientOptions share_client_options(std::string_view fp);

// Checks, records the transfer ("preparing") and starts its task on the
// blocking pool; returns the transfer id.
Result<std::string> send(const std::shared_ptr<Shared>& shared, const std::string& peer_id,
                         std::vector<SendItem> items);

// The whole transfer task (preparation, then the pull offer or the push),
// on the calling thread.
void run_transfer(const std::shared_ptr<Shared>& shared, const std::string& id, std::vector<SendItem> items,
                  const Peer& peer);

// Delivers prepared items to a push peer: the final status ("done",
// "declined", "cancelled") or a user-facing message.
Result<std::string> push(Shared& shared, const std::string& id, const Peer& peer, const std::vector<SendItem>& items);

// Cancels a transfer or an incoming offer with that id.
void cancel(Shared& shared, const std::string& id);
// Every transfer, newest first.
std::vector<Transfer> list_transfers(Shared& shared);
// Forgets finished transfers, incoming offers and pull offers.
void clear_finished(Shared& shared);

}  // namespace varnel::share
