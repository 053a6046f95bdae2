// Discovery and the peer table: this service's mDNS record, browse events
// into `peers`, presence messages from pull devices, pruning and the sorted
// list the interface gets.
//
// Every function takes the `peers` lock alone and emits "share:peers" only
// after releasing it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/lan_ip.h"
#include "share/mdns.h"
#include "share/records.h"
#include "shell/result.h"

namespace varnel::share {

struct Shared;

inline constexpr std::uint64_t kPresenceGuardSeconds = 30;

// Both present, of one family and equal.
bool same_address(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The address part of "ip:port" ("[v6]:port" too).
std::string host_of(std::string_view addr);

// "{name without dots, cut to 40 characters} ({id6})", cut further at a
// character boundary so the label stays within 63 bytes.
std::string instance_name(std::string_view name, std::string_view id);
// "varnel-{id12}.local"
std::string host_name(std::string_view id);
ServiceRecord service_record(const Device& device, std::uint16_t port, std::optional<std::string> address);

// One browse event into the table (`now`: Unix seconds).
void on_browse_event(Shared& shared, const BrowseEvent& event, std::uint64_t now);
// Runs until the channel closes.
void discovery_loop(std::shared_ptr<Shared> shared, std::shared_ptr<BrowseChannel> channel);

// A presence message (or an offer) from `device`, sent from `ip`.
void touch_presence(Shared& shared, const Device& device, const std::optional<std::string>& ip, std::uint64_t now);

// Prunes presence-only peers silent for more than 30 s, then returns the
// table sorted by lower-cased name.
std::vector<Peer> list_peers(Shared& shared, std::uint64_t now);

// The TLS target to send to `peer` over, checked against the fingerprint
// first seen for its id; fails with the sender's message when it changed.
Result<std::optional<TlsTarget>> trusted_target(Shared& shared, const Peer& peer);
std::string changed_certificate_message(std::string_view name);

}  // namespace varnel::share
