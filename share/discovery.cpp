/*
 * Keeps the table of peers, keyed by device id, and builds the record under which this device
 * advertises itself. The table has two sources: discovery_loop feeds browse events to
 * on_browse_event, and touch_presence enters a device from its own description and address.
 * list_peers prunes and sorts the table for display, and trusted_target weighs a peer's advertised
 * certificate against the remembered one. Changes are made inside peers.with, and listeners are
 * told after it has returned.
 */
#include "share/discovery.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "share/identity.h"
#include "share/service.h"
#include "shell/log.h"

namespace varnel::share {
namespace {

// The longest label DNS allows, in bytes; the instance name is one label.
constexpr std::size_t kLabelBytes = 63;

std::optional<std::string> txt_value(const BrowseEvent& e, std::string_view key) {
  for (const auto& [k, v] : e.txt)
    if (k == key) return v;
  return std::nullopt;
}

bool link_local(const std::string& ip) { return ip.starts_with("169.254."); }

void emit_peers(const Shared& shared) {
  // Carries no data: a listener fetches the list again.
  if (shared.emitter) shared.emitter("share:peers", nullptr);
}

}  // namespace

// Compares parsed addresses, so "::1" equals "0:0:0:0:0:0:0:1". A missing or unparsable side
// counts as different, and so does an IPv4 address against its IPv6-mapped form.
bool same_address(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  boost::system::error_code ea, eb;
  auto x = boost::asio::ip::make_address(*a, ea);
  auto y = boost::asio::ip::make_address(*b, eb);
  return !ea && !eb && x.is_v4() == y.is_v4() && x == y;
}

std::string host_of(std::string_view addr) {
  if (addr.starts_with('[')) return std::string(addr.substr(1, addr.find(']') - 1));
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos || addr.find(':') != colon) return std::string(addr);
  return std::string(addr.substr(0, colon));
}

// Dots are dropped because they separate labels in the full name. The id suffix tells devices of
// the same name apart and is kept whole: " (a1b2c3)" takes 9 bytes, leaving 54, so 40 three-byte
// characters are cut to 18.
std::string instance_name(std::string_view name, std::string_view id) {
  std::string dotless;
  for (char c : name)
    if (c != '.') dotless.push_back(c);
  std::string suffix = " (" + std::string(id.substr(0, 6)) + ")";
  std::string_view head = base::utf8_prefix_chars(dotless, 40);
  head = base::utf8_prefix_bytes(head, kLabelBytes - suffix.size());
  return std::string(head) + suffix;
}

std::string host_name(std::string_view id) { return "varnel-" + std::string(id.substr(0, 12)) + ".local"; }

ServiceRecord service_record(const Device& device, std::uint16_t port, std::optional<std::string> address) {
  ServiceRecord r;
  r.instance = instance_name(device.name, device.id);
  r.host = host_name(device.id);
  r.port = port;
  r.address = std::move(address);
  r.txt = {{"id", device.id}, {"name", device.name},  {"platform", device.platform}, {"role", "server"},
           {"v", "1"},        {"app", device.version}};
  // Port and fingerprint are advertised as a pair or not at all, as a reader needs both to build a
  // TLS target.
  if (device.tls && device.fp) {
    r.txt.emplace_back("tls", std::to_string(*device.tls));
    r.txt.emplace_back("fp", *device.fp);
  }
  return r;
}

void on_browse_event(Shared& shared, const BrowseEvent& e, std::uint64_t now) {
  if (e.kind == BrowseEvent::Kind::Removed) {
    shared.peers.with([&](auto& peers) {
      // Matched by full name, because a removal carries no TXT and so no device id.
      std::erase_if(peers, [&](const auto& entry) { return entry.second.fullname == e.fullname; });
    });
    emit_peers(shared);
    return;
  }
  auto id = txt_value(e, "id");
  // The browser also finds this device's own advertisement, which must not become a peer.
  if (!id || id->empty() || *id == shared.device.id) return;
  Peer p;
  p.id = *id;
  p.pull = txt_value(e, "role") == std::optional<std::string>("pull");
  std::optional<std::string> chosen;
  for (const auto& ip : e.ipv4)
    if (!link_local(ip)) {
      chosen = ip;
      break;
    }
  if (!chosen && !e.ipv4.empty()) chosen = e.ipv4.front();
  // A pull peer needs no address; any other without IPv4 could not be reached and is left out.
  if (!p.pull && !chosen) return;
  if (!p.pull) p.addr = *chosen + ":" + std::to_string(e.port);
  if (auto tls = tls_of(txt_value(e, "tls"), txt_value(e, "fp")); tls && !p.pull && chosen)
    p.tls_target = TlsTarget{*chosen + ":" + std::to_string(tls->first), tls->second};
  p.secure = p.tls_target.has_value();
  p.name = txt_value(e, "name").value_or("Varnel");
  p.platform = txt_value(e, "platform").value_or("");
  p.version = txt_value(e, "app").value_or("");
  p.last_seen = now;
  p.fullname = e.fullname;
  // Replaces the entry whole. A device first entered by touch_presence now has a full name, which
  // exempts it from the age limit in list_peers.
  shared.peers.with([&](auto& peers) { peers[p.id] = p; });
  emit_peers(shared);
}

void discovery_loop(std::shared_ptr<Shared> shared, std::shared_ptr<BrowseChannel> channel) {
  while (auto e = channel->pop()) on_browse_event(*shared, *e, unix_now());
}

void touch_presence(Shared& shared, const Device& device, const std::optional<std::string>& ip, std::uint64_t now) {
  if (device.id.empty() || device.id == shared.device.id) return;
  bool added = false;
  shared.peers.with([&](auto& peers) {
    auto [it, inserted] = peers.try_emplace(device.id);
    Peer& p = it->second;
    if (inserted) {
      added = true;
      p.id = device.id;
      p.pull = true;
    }
    if (p.ip) {
      // min() stops the unsigned difference from wrapping when the clock has gone back: now 100
      // and last seen 130 gives 0. A `now` of 0 makes nothing stale.
      bool stale = now > 0 && now - std::min(now, p.last_seen) > kPresenceGuardSeconds;
      // While an entry is fresh, another address using the same id can change neither it nor its
      // last_seen.
      if (!same_address(ip, p.ip) && !stale) return;
    }
    p.ip = ip;
    p.name = std::string(base::utf8_prefix_chars(device.name, 60));
    p.platform = std::string(base::utf8_prefix_chars(device.platform, 20));
    p.version = std::string(base::utf8_prefix_chars(device.version, 20));
    p.last_seen = now;
  });
  // A refresh of a known device is silent; a new one is announced.
  if (added) emit_peers(shared);
}

std::vector<Peer> list_peers(Shared& shared, std::uint64_t now) {
  std::vector<Peer> out;
  shared.peers.with([&](auto& peers) {
    if (now > 0)
      std::erase_if(peers, [&](const auto& entry) {
        const Peer& p = entry.second;
        // Advertised peers have a full name and leave through their Removed event, so age counts
        // just for the rest.
        return p.fullname.empty() && now - std::min(now, p.last_seen) > kPresenceGuardSeconds;
      });
    for (const auto& [id, p] : peers) out.push_back(p);
  });
  std::vector<std::pair<std::string, Peer>> keyed;
  keyed.reserve(out.size());
  // The lower-cased key is made once per peer, not in each comparison; the stable sort keeps table
  // order among equal names.
  for (auto& p : out) keyed.emplace_back(library::unicode_lower(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, p] : keyed) out.push_back(std::move(p));
  return out;
}

std::string changed_certificate_message(std::string_view name) {
  return std::string(name) +
         " isn't the device it says it is (its security certificate changed). Turn Share off and on there, then "
         "try again.";
}

// There are three outcomes: a target means send over TLS, an empty optional means the peer has no
// TLS and none is remembered, and an error means do not send.
Result<std::optional<TlsTarget>> trusted_target(Shared& shared, const Peer& peer) {
  if (!shared.known) return peer.tls_target;
  if (!peer.tls_target) {
    // A device once reached over TLS is never sent to in the clear: an
    // advertisement of its id without TLS is someone else's.
    if (!shared.known->pinned(peer.id)) return std::optional<TlsTarget>();
    log_line("Varnel Share", peer.name + " advertised a pinned id without TLS");
    return fail(changed_certificate_message(peer.name));
  }
  auto verdict = shared.known->check(peer.id, peer.tls_target->fp);
  // A failing store does not block the send: it is logged and the advertised target is used.
  if (!verdict) {
    log_line("Varnel Share", "could not keep the certificate of " + peer.name + ": " + verdict.error());
    return peer.tls_target;
  }
  if (*verdict == KnownDevices::Verdict::Changed) {
    log_line("Varnel Share", peer.name + " presented an unexpected certificate: not the one first seen");
    return fail(changed_certificate_message(peer.name));
  }
  return peer.tls_target;
}

}  // namespace varnel::share
