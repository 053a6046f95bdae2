// The records of the share protocol and of the share commands, with their
// JSON forms and the status texts.
//
// Writing: compact objects, keys in declaration order; fields marked
// "memory only" are never written. Reading (only Device, OfferItem,
// SendItem, OfferBody, OfferState, InboxAnswer): a missing required key, a
// value of the wrong type, a number out of range or a key given twice (at
// any depth) makes the whole record unreadable; unknown keys are ignored.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::share {

using json = nlohmann::ordered_json;

inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kAppVersion = "0.11.0";

namespace status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kDeclined = "declined";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kSending = "sending";
inline constexpr std::string_view kFailed = "failed";
}  // namespace status

// A record that does not have its shape; what() names the fault.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Device {
  std::string id;
  std::string name;
  std::string platform;
  std::string version;
  std::optional<std::uint16_t> tls;
  std::optional<std::string> fp;
};

// A peer's TLS front: "address:port" and the fingerprint it advertised.
struct TlsTarget {
  std::string addr;
  std::string fp;
};

struct Peer {
  std::string id;
  std::string name;
  std::string platform;
  std::string version;
  std::optional<std::string> addr;
  bool secure = false;
  bool pull = false;
  std::uint64_t last_seen = 0;
  std::string fullname;                 // memory only
  std::optional<TlsTarget> tls_target;  // memory only
  std::optional<std::string> ip;        // memory only: presence sender
};

struct OfferItem {
  std::string series;
  std::string kind;
  std::string name;
  std::uint64_t size = 0;
};

struct SendItem {
  std::string path;
  std::string series;
  std::string kind;
  std::string name;
  std::string label;
  std::uint64_t size = 0;

  OfferItem offer_item() const { return {series, kind, name, size}; }
};

struct OfferBody {
  Device from;
  std::vector<OfferItem> items;
};

struct OfferState {
  std::string status;
  std::vector<std::uint64_t> skipped;
};

struct InboxAnswer {
  std::string device;
  std::string status;
};

struct Incoming {
  std::string id;
  Device from;
  std::vector<OfferItem> items;
  std::string status;
  std::vector<std::uint64_t> received;
  std::vector<std::uint64_t> skipped;
  std::vector<std::optional<std::filesystem::path>> dests;  // memory only
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t created = 0;
  std::vector<std::string> folders;
  // The certificate fingerprint of the discovered peer with the sender's id
  // whose address sent the offer; empty otherwise.
  std::string peer_fp;
  std::optional<std::string> sender_ip;  // memory only: who posted the offer
  std::set<std::uint64_t> uploading;     // memory only: indices being stored
};

// Memory only.
struct Outgoing {
  std::string peer;
  std::vector<SendItem> items;
  std::string status;
  std::optional<std::filesystem::path> tmp;
  std::set<std::uint64_t> served;
  std::optional<std::string> ip;
};

struct Transfer {
  std::string id;
  std::string peer;
  std::string peer_name;
  std::string peer_platform;
  std::vector<OfferItem> items;
  std::string status;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::string current;
  std::uint64_t done = 0;
  std::uint64_t count = 0;
  std::string error;
  std::uint64_t created = 0;
};

struct ShareStatus {
  bool running = false;
  std::string id;
  std::string name;
  std::string platform;
  std::uint16_t port = 0;
  std::uint16_t tls_port = 0;
  std::string fingerprint;
  bool discovery = false;
  std::vector<std::string> urls;
};

// Readers: throw RecordError.
void from_json(const json& j, Device& r);
void from_json(const json& j, OfferItem& r);
void from_json(const json& j, SendItem& r);
void from_json(const json& j, OfferBody& r);
void from_json(const json& j, OfferState& r);
void from_json(const json& j, InboxAnswer& r);

void to_json(json& j, const Device& r);
void to_json(json& j, const Peer& r);
void to_json(json& j, const OfferItem& r);
void to_json(json& j, const SendItem& r);
void to_json(json& j, const OfferBody& r);
void to_json(json& j, const OfferState& r);
void to_json(json& j, const InboxAnswer& r);
void to_json(json& j, const Incoming& r);
void to_json(json& j, const Transfer& r);
void to_json(json& j, const ShareStatus& r);

// One JSON text in which no object names a key twice; none otherwise.
std::optional<json> parse_strict(std::string_view text);

// `text` as one record of type T; none when unreadable.
template <class T>
std::optional<T> read_record(std::string_view text) {
  auto j = parse_strict(text);
  if (!j) return std::nullopt;
  try {
    T r;
    from_json(*j, r);
    return r;
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

// Unix seconds now; 0 when the clock reads before 1970.
std::uint64_t unix_now();

}  // namespace varnel::share
