/*
 * Turns the remote-control records into JSON and back. Request text goes through
 * parse_record_text, which refuses a repeated outer key; from_json then lets Fields match the JSON
 * against the record's key table and reads each member by its position there. Fields checks the
 * types and throws RecordError naming the key, while to_json writes the keys in the table's order.
 * Client records are written but not read.
 */
#include "opds/records.h"

#include <span>
#include <unordered_set>

#include "shell/args.h"

namespace varnel::opds {
namespace {

std::string phrase(const json& v) { return Args::type_phrase(v); }

// The values of one record by key position; nullptr where missing.
class Fields {
 public:
  // Keeps pointers into `j` and a view of `keys`, so both must outlive this object.
  Fields(const json& j, std::string_view record, std::span<const std::string_view> keys)
      : keys_(keys), values_(keys.size(), nullptr) {
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it)
        for (std::size_t i = 0; i < keys.size(); ++i)
          if (it.key() == keys[i]) values_[i] = &it.value();
    } else if (j.is_array()) {
      if (j.size() > keys.size())
        throw RecordError("invalid length " + std::to_string(j.size()) + ", expected struct " + std::string(record) +
                          " with " + std::to_string(keys.size()) + " elements");
      // A shorter array leaves the last slots null: ["pause"] read as RemoteCmd gives that action
      // and a null value.
      for (std::size_t i = 0; i < j.size(); ++i) values_[i] = &j[i];
    } else {
      throw RecordError("invalid type: " + phrase(j) + ", expected struct " + std::string(record));
    }
  }

  // Missing and null differ: a missing key gives an empty string, or an error if required, while
  // an explicit null is refused as not a string.
  std::string str(std::size_t i, bool required = false) const {
    const json* v = values_[i];
    if (!v) {
      if (required) throw RecordError("missing field `" + std::string(keys_[i]) + "`");
      return {};
    }
    if (!v->is_string()) bad(i, *v, "a string");
    return v->get<std::string>();
  }

  std::uint64_t u64(std::size_t i) const {
    const json* v = values_[i];
    if (!v) return 0;
    return integer(i, *v);
  }

  // Unlike u64, takes null as absent, and keeps absent apart from 0.
  std::optional<std::uint64_t> opt_u64(std::size_t i) const {
    const json* v = values_[i];
    if (!v || v->is_null()) return std::nullopt;
    return integer(i, *v);
  }

  double number(std::size_t i) const {
    const json* v = values_[i];
    if (!v) return 0;
    if (!v->is_number()) bad(i, *v, "f64");
    return v->get<double>();
  }

  // No list and an empty list stay distinct: null or a missing key gives no value, [] an empty
  // vector. One entry that is not a number refuses the whole record.
  Chapters numbers(std::size_t i) const {
    const json* v = values_[i];
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) bad(i, *v, "a sequence");
    std::vector<double> out;
    for (const auto& e : *v) {
      if (!e.is_number()) bad(i, e, "f64");
      out.push_back(e.get<double>());
    }
    return out;
  }

  json any(std::size_t i) const { return values_[i] ? *values_[i] : json(nullptr); }

 private:
  // Takes whole numbers from 0 up, in either the signed or the unsigned form the JSON library may
  // hold them in. 5.0 is held as a float and refused.
  std::uint64_t integer(std::size_t i, const json& v) const {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) return v.get<std::uint64_t>();
    bad(i, v, "u64");
  }

  [[noreturn]] void bad(std::size_t i, const json& v, std::string_view expected) const {
    // A negative integer is an "invalid value", other integers an "invalid type": -3 for `at`
    // reads "invalid value: integer `-3`, expected u64 for `at`". The unsigned test is needed
    // because 18446744073709551615 would turn into -1 as a signed number.
    std::string what = !v.is_number_integer() ? "invalid type: " + phrase(v)
                       : v.get<std::int64_t>() < 0 && !v.is_number_unsigned()
                           ? "invalid value: integer `" + v.dump() + "`"
                           : "invalid type: integer `" + v.dump() + "`";
    throw RecordError(what + ", expected " + std::string(expected) + " for `" + std::string(keys_[i]) + "`");
  }

  std::span<const std::string_view> keys_;
  std::vector<const json*> values_;
};

// Absent is written as null, not left out, and reads back as absent.
json opt_json(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }
json opt_json(const Chapters& v) { return v ? json(*v) : json(nullptr); }

// The order in these tables counts twice: it is the order of the array form, and the indices in
// from_json point into it. A key put in before the end shifts both.
constexpr std::string_view kRemoteCmd[] = {"action", "value"};
constexpr std::string_view kTaskReq[] = {"id", "kind", "series", "title", "params", "at"};
constexpr std::string_view kTaskStatus[] = {"id", "kind", "title", "status", "progress", "message", "result", "run_at"};
constexpr std::string_view kDownloadReq[] = {"id", "title", "vol", "chapters", "at"};
constexpr std::string_view kDownloadStatus[] = {"id", "title", "vol", "status", "progress", "chapters", "reason"};
constexpr std::string_view kDownloadControl[] = {"id", "vol", "chapters", "action"};
constexpr std::string_view kActivity[] = {"kind", "title", "detail", "at"};

}  // namespace

void from_json(const json& j, RemoteCmd& r) {
  Fields f(j, "RemoteCmd", kRemoteCmd);
  r.action = f.str(0, true);
  r.value = f.any(1);
}

void from_json(const json& j, TaskReq& r) {
  Fields f(j, "TaskReq", kTaskReq);
  r.id = f.str(0, true);
  r.kind = f.str(1);
  r.series = f.str(2);
  r.title = f.str(3);
  r.params = f.any(4);
  r.at = f.u64(5);
}

void from_json(const json& j, TaskStatus& r) {
  Fields f(j, "TaskStatus", kTaskStatus);
  r.id = f.str(0, true);
  r.kind = f.str(1);
  r.title = f.str(2);
  r.status = f.str(3);
  r.progress = f.number(4);
  r.message = f.str(5);
  r.result = f.any(6);
  r.run_at = f.number(7);
}

void from_json(const json& j, DownloadReq& r) {
  Fields f(j, "DownloadReq", kDownloadReq);
  r.id = f.str(0, true);
  r.title = f.str(1);
  r.vol = f.opt_u64(2);
  r.chapters = f.numbers(3);
  r.at = f.u64(4);
}

void from_json(const json& j, DownloadStatus& r) {
  Fields f(j, "DownloadStatus", kDownloadStatus);
  r.id = f.str(0, true);
  r.title = f.str(1);
  r.vol = f.opt_u64(2);
  r.status = f.str(3);
  r.progress = f.number(4);
  r.chapters = f.numbers(5);
  r.reason = f.str(6);
}

void from_json(const json& j, DownloadControl& r) {
  Fields f(j, "DownloadControl", kDownloadControl);
  r.id = f.str(0, true);
  r.vol = f.opt_u64(1);
  r.chapters = f.numbers(2);
  r.action = f.str(3);
}

// No field is required here, so {} gives a record of empty strings and time 0.
void from_json(const json& j, ActivityRecord& r) {
  Fields f(j, "ActivityRecord", kActivity);
  r.kind = f.str(0);
  r.title = f.str(1);
  r.detail = f.str(2);
  r.at = f.u64(3);
}

// A list of pairs that each start with a string becomes an object, and ordered_json keeps the keys
// as listed.
void to_json(json& j, const RemoteCmd& r) { j = {{"action", r.action}, {"value", r.value}}; }

void to_json(json& j, const TaskReq& r) {
  j = {{"id", r.id}, {"kind", r.kind}, {"series", r.series}, {"title", r.title}, {"params", r.params}, {"at", r.at}};
}

void to_json(json& j, const TaskStatus& r) {
  j = {{"id", r.id},         {"kind", r.kind},         {"title", r.title},
       {"status", r.status}, {"progress", r.progress}, {"message", r.message},
       {"result", r.result}, {"run_at", r.run_at}};
}

void to_json(json& j, const DownloadReq& r) {
  j = {{"id", r.id}, {"title", r.title}, {"vol", opt_json(r.vol)}, {"chapters", opt_json(r.chapters)}, {"at", r.at}};
}

void to_json(json& j, const DownloadStatus& r) {
  j = {{"id", r.id},         {"title", r.title},       {"vol", opt_json(r.vol)},
       {"status", r.status}, {"progress", r.progress}, {"chapters", opt_json(r.chapters)},
       {"reason", r.reason}};
}

void to_json(json& j, const DownloadControl& r) {
  j = {{"id", r.id}, {"vol", opt_json(r.vol)}, {"chapters", opt_json(r.chapters)}, {"action", r.action}};
}

void to_json(json& j, const ActivityRecord& r) {
  j = {{"kind", r.kind}, {"title", r.title}, {"detail", r.detail}, {"at", r.at}};
}

void to_json(json& j, const ClientInfo& r) {
  j = {{"ip", r.ip},
       {"name", r.name},
       {"last_seen", r.last_seen},
       {"requests", r.requests},
       {"downloads", r.downloads},
       {"last_activity", r.last_activity}};
}

std::optional<json> parse_record_text(std::string_view text) {
  // One set of seen keys per object still open; arrays add none.
  std::vector<std::unordered_set<std::string>> open;
  bool duplicate = false;
  auto cb = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open.pop_back();
        break;
      case json::parse_event_t::key:
        // Depth 1 is the inside of the outermost value: {"id":"a","id":"b"} is caught, while a
        // repeat inside `params`, or in an object within an outer array, does not count.
        if (open.size() == 1 && depth == 1 && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, broken text gives a discarded value instead of a throw; the callback
  // returns true throughout, so it discards nothing itself.
  json j = json::parse(text.begin(), text.end(), cb, false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

}  // namespace varnel::opds
