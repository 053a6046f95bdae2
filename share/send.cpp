/*
 * Sends a selection of items to one peer and keeps the transfer record in step. send checks the
 * request, records the transfer and posts run_transfer to the blocking pool, which prepares the
 * files and then splits by the kind of peer. For a pull peer it only files an `Outgoing` and ends,
 * and the peer's own requests carry the transfer on; for a push peer, push makes the offer, waits
 * for the answer and uploads item by item. cancel does not interrupt that task but leaves a mark,
 * which push and UploadStream check between steps.
 */
#include "share/send.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/errno_text.h"
#include "net/http_client.h"
#include "share/discovery.h"
#include "share/items.h"
#include "share/receive.h"
#include "share/service.h"
#include "share/transfers.h"
#include "shell/log.h"
#include "shell/runtime.h"

namespace varnel::share {
namespace fs = std::filesystem;
using net::HttpClient;

net::ClientOptions share_client_options(std::string_view fp) {
  net::ClientOptions o;
  o.user_agent.clear();
  o.connect = std::chrono::seconds(5);
  o.stall = std::chrono::milliseconds(0);
  // Copied, because `fp` is only a view of the caller's string.
  o.pin = std::string(fp);
  return o;
}

namespace {

void warn(const std::string& text) { log_line("Varnel Share", text); }

std::string unreachable(const std::string& name) {
  return "Couldn't reach " + name + ". Check that both devices are on the same Wi\u2011Fi, then try again.";
}

// Parses a peer's answer into a record. Bad JSON and a RecordError become failed results; other
// exceptions pass on to the caller.
template <class T>
Result<T> read_answer(const std::string& body) {
  auto j = parse_strict(body);
  if (!j) return fail("the answer is not JSON");
  try {
    T r;
    from_json(*j, r);
    return r;
  } catch (const RecordError& e) {
    return fail(e.what());
  }
}

// One client is used for the offer, the polls and the uploads, so they share the same pin. `base`
// ends in "/share" without a slash, and each path appended to it begins with one.
struct Connection {
  HttpClient client;
  std::string base;
};

// The streamed body of one upload: 256 KiB reads, never past `size`, a
// cancel between chunks, progress at most every 250 ms.
struct UploadStream {
  // The references point into the running push call, so the stream must not outlive it.
  Shared& shared;
  const std::string& id;
  int fd;
  std::uint64_t size;
  // Bytes of the items before this one, so that progress counts over the whole transfer.
  std::uint64_t sent_before;
  std::atomic<std::uint64_t> streamed{0};
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

  std::size_t operator()(char* buf, std::size_t want) {
    // The abort value makes the upload fail; push then looks at the cancel mark to tell a cancel
    // from a real error.
    if (is_cancelled(shared, id)) return net::kAbortBody;
    std::uint64_t left = size - streamed.load();
    // With full reads, a 600000-byte item goes out as 262144, 262144 and 75712 bytes; then `left`
    // is 0 and the next call ends the body.
    want = static_cast<std::size_t>(std::min<std::uint64_t>({want, left, kUploadChunk}));
    if (want == 0) return 0;
    ssize_t n;
    do n = ::read(fd, buf, want);
    while (n < 0 && errno == EINTR);
    // A file that shrank since it was offered fails the upload.
    if (n <= 0) return net::kAbortBody;
    std::uint64_t now_streamed = streamed += static_cast<std::uint64_t>(n);
    auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(250)) {
      last = now;
      update_transfer(shared, id, [&](Transfer& t) { t.bytes = sent_before + now_streamed; });
    }
    return static_cast<std::size_t>(n);
  }
};

std::string cancel_url(const Connection& c, const std::string& offer) { return c.base + "/offer/" + offer + "/cancel"; }

void send_cancel(Connection& c, const std::string& offer) {
  c.client.send({.method = "POST", .url = cancel_url(c, offer)});
}

}  // namespace

// Runs the whole exchange and blocks until it ends. Two ids are in play: `id` names the local
// transfer, while `offer_id` is given by the peer and appears only in requests to it. A decline or
// a cancel is a normal result, not an error.
Result<std::string> push(Shared& shared, const std::string& id, const Peer& peer, const std::vector<SendItem>& items) {
  if (!peer.addr) return fail("That device can't receive directly.");
  OfferBody offer;
  offer.from = shared.device;
  for (const auto& item : items) offer.items.push_back(item.offer_item());

  auto target = trusted_target(shared, peer);
  if (!target) return fail(target.error());
  // An empty target means plain HTTP to the discovered address; a filled one brings its own
  // address and the fingerprint to pin.
  bool tls = target->has_value();
  auto made = net::http_client(share_client_options(tls ? (*target)->fp : ""));
  if (!made) return fail(made.error());
  Connection c{std::move(made).value(),
               tls ? "https://" + (*target)->addr + "/share" : "http://" + *peer.addr + "/share"};

  net::ClientRequest post{
      .method = "POST", .url = c.base + "/offer", .headers = {{"Content-Type", "application/json"}}};
  post.body = json(offer).dump();
  auto answered = c.client.send(post);
  if (auto* e = std::get_if<net::Error>(&answered)) {
    // A TLS failure gets its own message, because telling the user to check the Wi‑Fi would not
    // help with a changed certificate.
    if (tls && e->kind == net::FailureKind::Tls) {
      warn(peer.name + " presented an unexpected certificate: " + e->message);
      return fail(changed_certificate_message(peer.name));
    }
    warn(peer.name + " unreachable: " + e->message);
    return fail(unreachable(peer.name));
  }
  auto& reply = std::get<net::Reply>(answered);
  // Tested before the general case below, since 429 is also above 400 and the user can act on it.
  if (reply.status == 429) return fail(peer.name + " has too many offers waiting. Answer them there, then try again.");
  if (reply.status >= 400) {
    warn(peer.name + " unreachable: status " + std::to_string(reply.status));
    return fail(unreachable(peer.name));
  }
  auto j = parse_strict(reply.body);
  if (!j) return fail("the answer is not JSON");
  if (!j->is_object() || !j->contains("id") || !(*j)["id"].is_string())
    return fail("The other device couldn't take the offer. Update Varnel on both devices, then try again.");
  std::string offer_id = (*j)["id"];
  update_transfer(shared, id, [](Transfer& t) { t.status = std::string(status::kWaiting); });
  auto started = shared.clock();

  std::vector<std::uint64_t> skipped;
  for (;;) {
    // The cancel check comes before the pause, so a cancel made during a pause is seen only after
    // the poll that follows it.
    if (is_cancelled(shared, id)) {
      send_cancel(c, offer_id);
      return std::string(status::kCancelled);
    }
    std::this_thread::sleep_for(shared.poll_pause);
    auto polled = c.client.send({.method = "GET", .url = c.base + "/offer/" + offer_id});
    if (auto* e = std::get_if<net::Error>(&polled)) {
      warn(peer.name + " unreachable: " + e->message);
      return fail(unreachable(peer.name));
    }
    auto state = read_answer<OfferState>(std::get<net::Reply>(polled).body);
    if (!state) return fail(state.error());
    if (state->status == status::kPending) {
      // The limit is looked at only after a pending answer, so an acceptance that arrives late in
      // the last poll still counts. The peer is told to drop the offer before the transfer fails.
      if (shared.clock() - started > std::chrono::seconds(kAnswerWaitSeconds)) {
        send_cancel(c, offer_id);
        return fail(peer.name + " didn't accept in time. Ask them to open Share, then send again.");
      }
      continue;
    }
    if (state->status == status::kDeclined || state->status == status::kCancelled) return state->status;
    // Done takes the same path as accepted: the loop below passes over the skipped indexes and
    // uploads the others.
    if (state->status == status::kAccepted || state->status == status::kDone) {
      skipped = std::move(state->skipped);
      break;
    }
    warn("unexpected offer state " + state->status);
    return fail(peer.name +
                " sent an answer this version doesn't understand. Update Varnel on both devices, then try again.");
  }

  update_transfer(shared, id, [](Transfer& t) { t.status = std::string(status::kSending); });
  std::uint64_t sent = 0;
  for (std::uint64_t index = 0; index < items.size(); ++index) {
    const SendItem& item = items[index];
    // Skipped items count as delivered, so the totals still add up. With sizes 100, 200 and 50 and
    // index 1 skipped, bytes go 100, 300, 350 and `done` reaches 3 after two uploads.
    if (std::find(skipped.begin(), skipped.end(), index) != skipped.end()) {
      sent += item.size;
      update_transfer(shared, id, [&](Transfer& t) {
        t.bytes = sent;
        ++t.done;
      });
      continue;
    }
    update_transfer(shared, id, [&](Transfer& t) { t.current = item.name; });
    int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(base::errno_text(errno));
    UploadStream stream{shared, id, fd, item.size, sent};
    // The stream is passed by reference because its atomic member makes it impossible to copy.
    net::ClientRequest put{.method = "PUT",
                           .url = c.base + "/upload/" + offer_id + "/" + std::to_string(index),
                           .headers = {{"Content-Type", "application/octet-stream"}, {"Expect", ""}},
                           .source = std::ref(stream),
                           .length = item.size};
    auto uploaded = c.client.send(put);
    ::close(fd);
    // Checked ahead of the upload's own result: a cancel aborts the body, and the error that
    // follows must not be reported as a lost connection.
    if (is_cancelled(shared, id)) {
      send_cancel(c, offer_id);
      return std::string(status::kCancelled);
    }
    std::string error;
    if (auto* e = std::get_if<net::Error>(&uploaded))
      error = e->message;
    else if (auto status = std::get<net::Reply>(uploaded).status; status >= 400)
      error = "status " + std::to_string(status) + ": " + std::get<net::Reply>(uploaded).body;
    if (!error.empty()) {
      warn("sending " + item.name + " failed: " + error);
      return fail("Sending \u201c" + item.name +
                  "\u201d stopped. Check that both devices are still on the same Wi\u2011Fi, then send again.");
    }
    sent += item.size;
    update_transfer(shared, id, [&](Transfer& t) {
      // Sets the exact sum, as the stream's last progress update may be up to 250 ms behind.
      t.bytes = sent;
      ++t.done;
    });
  }
  return std::string(status::kDone);
}

void run_transfer(const std::shared_ptr<Shared>& shared, const std::string& id, std::vector<SendItem> items,
                  const Peer& peer) {
  auto prepared = prepare(id, std::move(items), shared->staging_base);
  if (!prepared) return fail_transfer(*shared, id, prepared.error());
  std::uint64_t total = 0;
  std::vector<OfferItem> offers;
  for (const auto& item : prepared->items) {
    total += item.size;
    offers.push_back(item.offer_item());
  }
  // The figures recorded by send described the selection; the prepared items replace them, as
  // their sizes and number are what is really offered.
  update_transfer(*shared, id, [&](Transfer& t) {
    t.total = total;
    t.count = offers.size();
    t.items = offers;
  });
  if (peer.pull) {
    // A cancel that came while preparing ends the transfer here.
    if (is_cancelled(*shared, id)) {
      remove_staging(prepared->staging);
      return update_transfer(*shared, id, [](Transfer& t) { t.status = std::string(status::kCancelled); });
    }
    Outgoing o;
    o.peer = peer.id;
    o.items = std::move(prepared->items);
    o.status = std::string(status::kPending);
    // The staging folder now belongs to the offer, since the peer fetches the files later. It is
    // removed when the peer declines or finishes, or on a cancel.
    o.tmp = prepared->staging;
    o.ip = peer.ip;
    // Stored under the transfer's own id, so the handlers that serve the peer can update this
    // transfer by the offer's id.
    shared->outgoing.with([&](auto& outgoing) { outgoing[id] = std::move(o); });
    return update_transfer(*shared, id, [](Transfer& t) { t.status = std::string(status::kWaiting); });
  }
  auto outcome = push(*shared, id, peer, prepared->items);
  // Comes before the outcome is examined, so a returned error does not leave the folder behind.
  remove_staging(prepared->staging);
  if (!outcome) return fail_transfer(*shared, id, outcome.error());
  update_transfer(*shared, id, [&](Transfer& t) {
    t.status = *outcome;
    t.current.clear();
  });
}

Result<std::string> send(const std::shared_ptr<Shared>& shared, const std::string& peer_id,
                         std::vector<SendItem> items) {
  // Returns a copy, so the background task does not depend on the peer staying in the table.
  auto peer = shared->peers.with([&](auto& peers) -> std::optional<Peer> {
    auto it = peers.find(peer_id);
    if (it == peers.end()) return std::nullopt;
    return it->second;
  });
  if (!peer) return fail("That device is no longer on this network. Check that Share is on there, then try again.");
  if (items.empty()) return fail("Pick at least one volume or chapter.");
  // The same number as kMaxOfferItems, the most a receiving router accepts; raising only this one
  // can let through offers that the peer refuses with 400.
  if (items.size() > kMaxSendItems) return fail("Send at most 2000 items at a time.");
  Transfer t;
  t.id = new_id();
  t.peer = peer->id;
  t.peer_name = peer->name;
  t.peer_platform = peer->platform;
  for (const auto& item : items) t.items.push_back(item.offer_item());
  t.status = std::string(status::kPreparing);
  t.count = items.size();
  t.created = unix_now();
  // Recorded before the task is posted, so the task's first update finds the transfer.
  set_transfer(*shared, t);
  // `t.id` is copied, not moved, because it is returned below. The lambda is mutable so that it
  // can move the items on.
  runtime::blocking_pool().post([shared, id = t.id, items = std::move(items), peer = *peer]() mutable {
    try {
      run_transfer(shared, id, std::move(items), peer);
    } catch (const std::exception& e) {
      fail_transfer(*shared, id, e.what());
    }
  });
  return t.id;
}

void cancel(Shared& shared, const std::string& id) {
  // The mark is set first, so a task that is preparing or uploading finds it at its next check.
  shared.cancelled.with([&](auto& c) { c.insert(id); });
  shared.outgoing.with([&](auto& outgoing) {
    auto it = outgoing.find(id);
    // A push has no entry here; its status turns to cancelled when push notices the mark and
    // returns.
    if (it == outgoing.end()) return;
    it->second.status = std::string(status::kCancelled);
    remove_staging(it->second.tmp);
    it->second.tmp.reset();
    update_transfer(shared, id, [](Transfer& t) { t.status = std::string(status::kCancelled); });
  });
  // Called without an address, unlike cancel_offer, because this cancel comes from the local side
  // and there is no remote host to compare.
  cancel_incoming(shared, id);
}

std::vector<Transfer> list_transfers(Shared& shared) {
  auto all = shared.transfers.with([](auto& transfers) {
    std::vector<Transfer> out;
    for (const auto& [id, t] : transfers) out.push_back(t);
    return out;
  });
  // Sorted on the copy, outside the lock. The sort is stable, so transfers with an equal `created`
  // keep the table's order.
  std::stable_sort(all.begin(), all.end(), [](const Transfer& a, const Transfer& b) { return a.created > b.created; });
  return all;
}

void clear_finished(Shared& shared) {
  // One list serves all three tables, although preparing, waiting and sending are transfer states
  // and pending and accepted are offer states. A status that is not listed counts as finished, so
  // a new running state has to be added here or its entries get erased.
  auto live = [](const std::string& s) {
    return s == status::kPreparing || s == status::kWaiting || s == status::kSending || s == status::kPending ||
           s == status::kAccepted;
  };
  shared.transfers.with([&](auto& m) { std::erase_if(m, [&](const auto& e) { return !live(e.second.status); }); });
  shared.incoming.with([&](auto& m) { std::erase_if(m, [&](const auto& e) { return !live(e.second.status); }); });
  shared.outgoing.with([&](auto& m) { std::erase_if(m, [&](const auto& e) { return !live(e.second.status); }); });
}

}  // namespace varnel::share
