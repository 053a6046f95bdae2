/*
 * Converts the share records to and from JSON. Readers go through Fields, which looks up a key,
 * checks its type and range, and throws RecordError at the first fault; read_record() runs
 * parse_strict() first and turns either failure into none. Writers build an ordered object, so the
 * order of the initializers is the order of the keys in the text. Nothing here keeps state between
 * calls.
 */
#include "share/records.h"

#include <chrono>
#include <limits>
#include <unordered_set>

namespace varnel::share {
namespace {

// The members of one record object by name.
class Fields {
 public:
  // Keeps a reference to `j`, so a Fields must not outlive the JSON it reads; the readers below
  // use it as a local.
  Fields(const json& j, std::string_view record) : j_(j) {
    if (!j.is_object()) throw RecordError("expected " + std::string(record) + " as an object");
  }

  // The pointer leads into the JSON itself and is null only for a missing key; an explicit null
  // value is found like another value.
  const json* find(std::string_view key) const {
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }

  const json& need(std::string_view key) const {
    const json* v = find(key);
    if (!v) throw RecordError("missing field `" + std::string(key) + "`");
    return *v;
  }

  std::string str(std::string_view key) const { return as_str(key, need(key)); }

  // Only a missing key gives the empty string. An explicit null throws, unlike in nullable_str().
  std::string opt_str(std::string_view key) const {
    const json* v = find(key);
    return v ? as_str(key, *v) : std::string();
  }

  std::optional<std::string> nullable_str(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return as_str(key, *v);
  }

  std::uint64_t u64(std::string_view key) const { return as_uint(key, need(key), kU64); }

  std::uint64_t opt_u64(std::string_view key) const {
    const json* v = find(key);
    return v ? as_uint(key, *v, kU64) : 0;
  }

  // The limit handed to as_uint() keeps the cast lossless: 65535 passes, 65536 throws as out of
  // range.
  std::optional<std::uint16_t> nullable_u16(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return static_cast<std::uint16_t>(as_uint(key, *v, 65535));
  }

  // A missing key is an empty list, but one bad element fails the whole record, with the list's
  // key in the message.
  std::vector<std::uint64_t> opt_u64_list(std::string_view key) const {
    std::vector<std::uint64_t> out;
    const json* v = find(key);
    if (!v) return out;
    if (!v->is_array()) throw RecordError("`" + std::string(key) + "` is not a list");
    for (const auto& e : *v) out.push_back(as_uint(key, e, kU64));
    return out;
  }

 private:
  static constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

  static std::string as_str(std::string_view key, const json& v) {
    if (!v.is_string()) throw RecordError("`" + std::string(key) + "` is not a string");
    return v.get<std::string>();
  }

  // The parser stores non-negative integers as unsigned and negative ones as signed, so 7 takes
  // the first branch and -1 throws in the second. 7.0 is a float and is refused, as is an integer
  // too large for 64 bits, which the parser also stores as a float.
  static std::uint64_t as_uint(std::string_view key, const json& v, std::uint64_t max) {
    std::uint64_t n = 0;
    if (v.is_number_unsigned()) {
      n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      if (v.get<std::int64_t>() < 0) throw RecordError("`" + std::string(key) + "` is out of range");
      n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else {
      throw RecordError("`" + std::string(key) + "` is not an integer");
    }
    if (n > max) throw RecordError("`" + std::string(key) + "` is out of range");
    return n;
  }

  const json& j_;
};

// Starts from an explicit array, because a default json is null and an empty list would be written
// as null instead of []. The order is kept, as `received` and `skipped` name items by position.
json items_json(const std::vector<OfferItem>& items) {
  json a = json::array();
  for (const auto& i : items) a.push_back(i);
  return a;
}

json list_json(const std::vector<std::uint64_t>& v) {
  json a = json::array();
  for (auto n : v) a.push_back(n);
  return a;
}

}  // namespace

void from_json(const json& j, Device& r) {
  Fields f(j, "Device");
  r.id = f.str("id");
  r.name = f.str("name");
  r.platform = f.str("platform");
  r.version = f.opt_str("version");
  r.tls = f.nullable_u16("tls");
  r.fp = f.nullable_str("fp");
}

// `size` is required, since receive_body() accepts an upload only at exactly that many bytes;
// SendItem may leave it out and gets 0.
void from_json(const json& j, OfferItem& r) {
  Fields f(j, "OfferItem");
  r.series = f.str("series");
  r.kind = f.str("kind");
  r.name = f.str("name");
  r.size = f.u64("size");
}

void from_json(const json& j, SendItem& r) {
  Fields f(j, "SendItem");
  r.path = f.str("path");
  r.series = f.str("series");
  r.kind = f.str("kind");
  r.name = f.str("name");
  r.label = f.opt_str("label");
  r.size = f.opt_u64("size");
}

void from_json(const json& j, OfferBody& r) {
  Fields f(j, "OfferBody");
  from_json(f.need("from"), r.from);
  const json& items = f.need("items");
  if (!items.is_array()) throw RecordError("`items` is not a list");
  // Lets a record be read into twice without the old items staying on. When a later item throws,
  // `r` is left half filled; read_record() drops it.
  r.items.clear();
  for (const auto& e : items) {
    OfferItem item;
    from_json(e, item);
    r.items.push_back(std::move(item));
  }
}

void from_json(const json& j, OfferState& r) {
  Fields f(j, "OfferState");
  r.status = f.str("status");
  r.skipped = f.opt_u64_list("skipped");
}

void from_json(const json& j, InboxAnswer& r) {
  Fields f(j, "InboxAnswer");
  r.device = f.str("device");
  r.status = f.str("status");
}

// An absent `tls` or `fp` leaves its key out altogether, whereas Peer writes a missing `addr` as
// null.
void to_json(json& j, const Device& r) {
  j = {{"id", r.id}, {"name", r.name}, {"platform", r.platform}, {"version", r.version}};
  if (r.tls) j["tls"] = *r.tls;
  if (r.fp) j["fp"] = *r.fp;
}

void to_json(json& j, const Peer& r) {
  j = {{"id", r.id},
       {"name", r.name},
       {"platform", r.platform},
       {"version", r.version},
       {"addr", r.addr ? json(*r.addr) : json(nullptr)},
       {"secure", r.secure},
       {"pull", r.pull},
       {"last_seen", r.last_seen}};
}

void to_json(json& j, const OfferItem& r) {
  j = {{"series", r.series}, {"kind", r.kind}, {"name", r.name}, {"size", r.size}};
}

void to_json(json& j, const SendItem& r) {
  j = {{"path", r.path}, {"series", r.series}, {"kind", r.kind},
       {"name", r.name}, {"label", r.label},   {"size", r.size}};
}

void to_json(json& j, const OfferBody& r) { j = {{"from", r.from}, {"items", items_json(r.items)}}; }

void to_json(json& j, const OfferState& r) { j = {{"status", r.status}, {"skipped", list_json(r.skipped)}}; }

void to_json(json& j, const InboxAnswer& r) { j = {{"device", r.device}, {"status", r.status}}; }

// `folders` is entered empty and filled afterwards: the ordered object keeps the key's first
// position, ahead of `peer_fp`. `dests`, `sender_ip` and `uploading` stay out of the JSON.
void to_json(json& j, const Incoming& r) {
  j = {{"id", r.id},
       {"from", r.from},
       {"items", items_json(r.items)},
       {"status", r.status},
       {"received", list_json(r.received)},
       {"skipped", list_json(r.skipped)},
       {"bytes", r.bytes},
       {"total", r.total},
       {"created", r.created},
       {"folders", json::array()},
       {"peer_fp", r.peer_fp}};
  for (const auto& f : r.folders) j["folders"].push_back(f);
}

void to_json(json& j, const Transfer& r) {
  j = {{"id", r.id},
       {"peer", r.peer},
       {"peer_name", r.peer_name},
       {"peer_platform", r.peer_platform},
       {"items", items_json(r.items)},
       {"status", r.status},
       {"bytes", r.bytes},
       {"total", r.total},
       {"current", r.current},
       {"done", r.done},
       {"count", r.count},
       {"error", r.error},
       {"created", r.created}};
}

void to_json(json& j, const ShareStatus& r) {
  j = {{"running", r.running},
       {"id", r.id},
       {"name", r.name},
       {"platform", r.platform},
       {"port", r.port},
       {"tls_port", r.tls_port},
       {"fingerprint", r.fingerprint},
       {"discovery", r.discovery},
       {"urls", json::array()}};
  for (const auto& u : r.urls) j["urls"].push_back(u);
}

std::optional<json> parse_strict(std::string_view text) {
  // One set of keys for each object still open, the innermost last. {"a":{"x":1},"b":{"x":2}} is
  // fine, as each "x" lands in a set of its own.
  std::vector<std::unordered_set<std::string>> open;
  bool twice = false;
  auto cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        // The second insert of a key into the same set fails, as for {"a":1,"a":2}. It has to be
        // caught during parsing, because the finished object no longer shows the repetition.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) twice = true;
        break;
      default:
        break;
    }
    return true;
  };
  // The final false turns exceptions off, so malformed text comes back as a discarded value, which
  // the next line tests for.
  json j = json::parse(text.begin(), text.end(), cb, false);
  if (j.is_discarded() || twice) return std::nullopt;
  return j;
}

std::uint64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // Without the test, a time before 1970 would turn into a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace varnel::share
