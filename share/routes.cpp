/*
 * Serves the share protocol's HTTP requests: handle_request picks a handler by method and path,
 * and the handlers read or change the tables in `Shared`. A pull peer lists its inbox, accepts an
 * offer and then fetches the items, which works on `outgoing`; a push peer posts an offer and
 * polls or cancels it, which works on `incoming`. An outgoing offer has to be accepted through
 * inbox_answer before pull serves its items. Outgoing offers are matched on device id and remote
 * address together, and a mismatch is answered like an unknown id. Progress goes to the transfer
 * that shares the offer's id.
 */
#include "share/routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "share/discovery.h"
#include "share/items.h"
#include "share/receive.h"
#include "share/service.h"
#include "share/transfers.h"

namespace varnel::share {
namespace {

namespace fs = std::filesystem;

// Reads at most `limit` bytes of the body; a longer body is cut there.
std::string read_limited(net::Request& req, std::size_t limit) {
  // The whole limit is allocated up front (2 MiB for an offer) and shrunk to the bytes that
  // arrived.
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    // One call may deliver less than was asked for, so reading goes on until the limit is reached
    // or a 0 marks the end.
    std::size_t n = req.read_body(out.data() + got, limit - got);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// Records the caller as present and tells it how many pending offers wait for it. Accepted offers
// are not counted, although inbox_list still shows them.
void presence(net::Request& req, Shared& shared) {
  auto device = read_record<Device>(read_limited(req, kPresenceBodyLimit));
  if (!device) return respond_error(req, 400, "bad device");
  auto address = req.remote_ip();
  touch_presence(shared, *device, address, unix_now());
  std::uint64_t inbox = 0;
  // Without a remote address no offer can be matched, so the count stays 0.
  if (address)
    shared.outgoing.with([&](auto& outgoing) {
      for (const auto& [id, o] : outgoing)
        if (o.peer == device->id && same_address(o.ip, address) && o.status == status::kPending) ++inbox;
    });
  respond_json(req, 200, json{{"device", shared.device}, {"inbox", inbox}});
}

void inbox_list(net::Request& req, Shared& shared, std::string_view query) {
  std::string device = query_param(query);
  if (device.empty()) return respond_error(req, 400, "device required");
  auto address = req.remote_ip();
  shared.peers.with([&](auto& peers) {
    auto it = peers.find(device);
    // Asking for the inbox counts as a sign of life, but only from the address the peer is known
    // by; another host that names the same device does not refresh it.
    if (it != peers.end() && same_address(it->second.ip, address)) it->second.last_seen = unix_now();
  });
  json offers = json::array();
  shared.outgoing.with([&](auto& outgoing) {
    for (const auto& [id, o] : outgoing) {
      if (o.peer != device || !same_address(o.ip, address)) continue;
      // Accepted offers stay listed so that the peer can go on pulling; `done` tells it which item
      // indexes were already served in full.
      if (o.status != status::kPending && o.status != status::kAccepted) continue;
      json items = json::array();
      for (const auto& item : o.items) items.push_back(item.offer_item());
      offers.push_back(
          {{"id", id}, {"from", shared.device}, {"items", items}, {"status", o.status}, {"done", o.served}});
    }
  });
  respond_json(req, 200, json{{"offers", offers}});
}

// The state machine for a peer's answers: pending goes to accepted or declined, accepted goes to
// declined or done. Other states are final, and pending straight to done is refused.
bool answer_allowed(std::string_view from, std::string_view to) {
  if (from == status::kPending) return to == status::kAccepted || to == status::kDeclined;
  if (from == status::kAccepted) return to == status::kDeclined || to == status::kDone;
  return false;
}

// Applies a peer's answer in two stages: the offer changes under the `outgoing` lock, then the
// staging folder, the transfer record and the reply are handled after the lock is released. A
// refusal leaves the lambda before anything was changed.
void inbox_answer(net::Request& req, Shared& shared, const std::string& id) {
  auto answer = read_record<InboxAnswer>(read_limited(req, kAnswerBodyLimit));
  if (!answer) return respond_error(req, 400, "bad answer");
  auto address = req.remote_ip();
  std::optional<fs::path> staging;
  auto refusal = shared.outgoing.with([&](auto& outgoing) -> std::optional<std::pair<unsigned, std::string>> {
    auto it = outgoing.find(id);
    if (it == outgoing.end() || it->second.peer != answer->device || !same_address(it->second.ip, address))
      return std::pair{404u, std::string("no such offer")};
    Outgoing& o = it->second;
    // The message names the state the offer is in, not the one asked for: a second "accepted" gets
    // 409 "offer is accepted".
    if (!answer_allowed(o.status, answer->status)) return std::pair{409u, "offer is " + o.status};
    o.status = answer->status;
    // Declined and done both end the offer, so its staged files go; after an acceptance the pulls
    // still need them.
    if (o.status != status::kAccepted) {
      staging = std::move(o.tmp);
      // A moved-from optional still holds a value, so it is reset to make the offer forget the
      // folder.
      o.tmp.reset();
    }
    return std::nullopt;
  });
  if (refusal) return respond_error(req, refusal->first, refusal->second);
  remove_staging(staging);
  // The two records use different words for one stage: an "accepted" offer is a "sending"
  // transfer. Declined and done carry over unchanged.
  std::string next = answer->status == status::kAccepted ? std::string(status::kSending) : answer->status;
  update_transfer(shared, id, [&](Transfer& t) { t.status = next; });
  respond_json(req, 200, json{{"ok", true}});
}

// "{id}/{idx}" with idx an optional "+" and decimal digits that fit 64 bits.
std::optional<std::pair<std::string, std::uint64_t>> id_and_index(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view idx = rest.substr(slash + 1);
  // std::from_chars takes no leading plus, so it is dropped here: "abc/+3" gives {"abc", 3}.
  if (idx.starts_with('+')) idx.remove_prefix(1);
  if (idx.empty()) return std::nullopt;
  // Checking each character also refuses a second slash, so "abc/1/2" is no valid pair.
  for (char c : idx)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), value);
  // A number above 18446744073709551615 sets `ec` and is refused instead of wrapping.
  if (ec != std::errc() || end != idx.data() + idx.size()) return std::nullopt;
  return std::pair{std::string(rest.substr(0, slash)), value};
}

// Streams one offered file to a pulling peer, never past its offered size.
class PullReader {
 public:
  // Takes ownership of `fd`, which the destructor closes. `base` is the summed size of the items
  // before this one, so progress covers the whole offer.
  PullReader(std::shared_ptr<Shared> shared, std::string offer_id, std::uint64_t index, std::uint64_t base,
             std::uint64_t size, int fd)
      : shared_(std::move(shared)),
        offer_id_(std::move(offer_id)),
        index_(index),
        base_(base),
        size_(size),
        fd_(fd),
        last_tick_(std::chrono::steady_clock::now()) {}
  ~PullReader() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

  // 0 at the end or on failure; the server then closes the connection when
  // the offered size was not reached.
  std::size_t read(char* buf, std::size_t want) {
    // Cancellation is checked on each call, so a running download stops at the next chunk.
    if (is_cancelled(*shared_, offer_id_) || sent_ >= size_) return 0;
    // A file that grew since it was offered is cut at the offered size, which is also the response
    // length.
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - sent_));
    ssize_t n;
    do n = ::read(fd_, buf, want);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    sent_ += static_cast<std::uint64_t>(n);
    // The last chunk bypasses the 250 ms limit, so the final byte count is recorded even for a
    // quick download.
    if (sent_ >= size_) {
      finish();
    } else if (auto now = std::chrono::steady_clock::now(); now - last_tick_ >= std::chrono::milliseconds(250)) {
      last_tick_ = now;
      std::uint64_t bytes = base_ + sent_;
      update_transfer(*shared_, offer_id_, [&](Transfer& t) { t.bytes = bytes; });
    }
    return static_cast<std::size_t>(n);
  }

  // An empty item is complete before any read (none is asked for).
  void finish_if_empty() {
    if (size_ == 0) finish();
  }

 private:
  // Marks the item as served and brings the transfer up to date. `done` comes from the size of
  // `served`; if the offer is gone by now, only the bytes are updated.
  void finish() {
    auto served = shared_->outgoing.with([&](auto& outgoing) -> std::optional<std::size_t> {
      auto it = outgoing.find(offer_id_);
      if (it == outgoing.end()) return std::nullopt;
      it->second.served.insert(index_);
      return it->second.served.size();
    });
    std::uint64_t bytes = base_ + sent_;
    update_transfer(*shared_, offer_id_, [&](Transfer& t) {
      t.bytes = bytes;
      if (served) t.done = *served;
    });
  }

  std::shared_ptr<Shared> shared_;
  std::string offer_id_;
  std::uint64_t index_;
  std::uint64_t base_;
  std::uint64_t sent_ = 0;
  std::uint64_t size_;
  int fd_;
  std::chrono::steady_clock::time_point last_tick_;
};

std::string attachment_name(std::string name) {
  // A double quote would end the quoted file name early, so it becomes an apostrophe.
  for (auto& c : name)
    if (c == '"') c = '\'';
  return "attachment; filename=\"" + name + "\"";
}

// Takes the shared_ptr itself, because the reader in the response keeps its own reference to
// `Shared`.
void pull(net::Request& req, const std::shared_ptr<Shared>& shared, std::string_view rest, std::string_view query) {
  auto parsed = id_and_index(rest);
  if (!parsed) return respond_error(req, 400, "bad request");
  const std::string id = parsed->first;
  const std::uint64_t index = parsed->second;
  std::string device = query_param(query);
  auto address = req.remote_ip();
  struct Item {
    std::uint64_t base = 0;
    SendItem item;
  };
  // Copies what is needed out of the table, so the file is opened and streamed without holding the
  // lock.
  auto found = shared->outgoing.with([&](auto& outgoing) -> std::optional<Item> {
    auto it = outgoing.find(id);
    if (it == outgoing.end()) return std::nullopt;
    const Outgoing& o = it->second;
    if (o.peer != device || !same_address(o.ip, address) || o.status != status::kAccepted || index >= o.items.size())
      return std::nullopt;
    Item out;
    // With item sizes 100, 200 and 50, index 2 starts at base 300.
    for (std::uint64_t i = 0; i < index; ++i) out.base += o.items[i].size;
    out.item = o.items[index];
    return out;
  });
  if (!found) return respond_error(req, 404, "no such item");
  int fd = ::open(found->item.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return respond_error(req, 410, "file is gone");
  update_transfer(*shared, id, [&](Transfer& t) { t.current = found->item.name; });
  // From here the reader owns `fd`; the response callback shares the reader, so the file stays
  // open until the last copy of that callback is gone.
  auto reader = std::make_shared<PullReader>(shared, id, index, found->base, found->item.size, fd);
  reader->finish_if_empty();
  net::Response res;
  res.status = 200;
  res.headers = {{"Content-Type", "application/octet-stream"},
                 {"Content-Disposition", attachment_name(found->item.name)}};
  res.length = found->item.size;
  res.reader = [reader](char* buf, std::size_t size) { return reader->read(buf, size); };
  req.respond(std::move(res));
}

void new_offer(net::Request& req, Shared& shared) {
  auto offer = read_record<OfferBody>(read_limited(req, kOfferBodyLimit));
  // An offer that carries this device's own id is refused along with empty and oversized ones;
  // exactly 2000 items still pass.
  if (!offer || offer->items.empty() || offer->items.size() > kMaxOfferItems || offer->from.id == shared.device.id)
    return respond_error(req, 400, "bad offer");
  auto address = req.remote_ip();
  bool discovered = shared.peers.with([&](auto& peers) {
    auto it = peers.find(offer->from.id);
    return it != peers.end() && it->second.addr.has_value();
  });
  // A peer that already has an `addr` keeps its entry as it is; others are recorded from the offer
  // itself. This must come before the next call, which moves the offer away.
  if (!discovered) touch_presence(shared, offer->from, address, unix_now());
  auto id = register_offer(shared, std::move(*offer), address);
  if (!id) return respond_error(req, id.error() == kTooManyOffers ? 429 : 400, id.error());
  respond_json(req, 200, json{{"id", *id}});
}

void offer_state(net::Request& req, Shared& shared, const std::string& id) {
  auto address = req.remote_ip();
  auto state = shared.incoming.with([&](auto& incoming) -> std::optional<json> {
    auto it = incoming.find(id);
    if (it == incoming.end() || !same_address(it->second.sender_ip, address)) return std::nullopt;
    const Incoming& o = it->second;
    return json{{"status", o.status}, {"skipped", o.skipped}, {"received", o.received}};
  });
  if (!state) return respond_error(req, 404, "no such offer");
  respond_json(req, 200, *state);
}

void cancel_offer(net::Request& req, Shared& shared, const std::string& id) {
  auto address = req.remote_ip();
  // An unknown id is answered with ok, so repeating a cancel does no harm. The 404 is for an offer
  // that exists but that cancel_incoming refuses for this address.
  bool known = shared.incoming.with([&](auto& incoming) { return incoming.count(id) > 0; });
  if (known && !cancel_incoming(shared, id, &address)) return respond_error(req, 404, "no such offer");
  respond_json(req, 200, json{{"ok", true}});
}

}  // namespace

// For "a=1&device=x&device=y" this returns "x". Pieces without "=" are skipped, and percent
// escapes are not decoded.
std::string query_param(std::string_view query) {
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "device") return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

void respond_json(net::Request& req, unsigned status, const json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const std::exception&) {
    // The caller's status is still sent when dump throws, for example on a string that is not
    // valid UTF-8.
    body = "{}";
  }
  req.respond(net::Response::json(status, std::move(body)));
}

void respond_error(net::Request& req, unsigned status, std::string_view message) {
  respond_json(req, status, json{{"error", message}});
}

void handle_request(net::Request& req, const std::shared_ptr<Shared>& shared) {
  std::string_view url = req.url();
  auto q = url.find('?');
  std::string_view path = url.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : url.substr(q + 1);
  const std::string& method = req.method();
  // Gives the path after `prefix`, or nothing when the prefix does not match; an empty rest still
  // counts as a match.
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
  };
  if (method == "GET" && (path == "/share" || path == "/share/hello")) return respond_json(req, 200, shared->device);
  if (method == "GET" && path == "/share/inbox") return inbox_list(req, *shared, query);
  if (method == "POST" && path == "/share/offer") return new_offer(req, *shared);
  if (method == "POST" && path == "/share/presence") return presence(req, *shared);
  if (auto rest = after("/share/offer/")) {
    // The cancel form is tested first, because "abc/cancel" would otherwise be taken as an offer
    // id. Cutting 7 characters from it leaves "abc".
    if (rest->size() >= 7 && rest->ends_with("/cancel")) {
      if (method != "POST") return respond_error(req, 405, "method not allowed");
      return cancel_offer(req, *shared, std::string(rest->substr(0, rest->size() - 7)));
    }
    if (method != "GET") return respond_error(req, 405, "method not allowed");
    return offer_state(req, *shared, std::string(*rest));
  }
  // Here and below the method is part of the match, so a wrong one falls through to 404, while the
  // offer paths above answer 405.
  if (auto rest = after("/share/upload/"); rest && (method == "POST" || method == "PUT")) {
    auto parsed = id_and_index(*rest);
    if (!parsed) return respond_error(req, 400, "bad upload");
    return handle_upload(req, *shared, parsed->first, parsed->second, req.remote_ip());
  }
  if (auto rest = after("/share/inbox/"); rest && method == "POST")
    return inbox_answer(req, *shared, std::string(*rest));
  if (auto rest = after("/share/pull/"); rest && method == "GET") return pull(req, shared, *rest, query);
  respond_error(req, 404, "not found");
}

}  // namespace varnel::share
