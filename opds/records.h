// The remote-control records the phone and the interface exchange through
// the catalog server, with their strict JSON forms.
//
// Reading: a record is a JSON object (unknown keys ignored, a key given
// twice refused, every value of its declared type: integers are unsigned
// 64-bit, "number" any JSON number, null only where allowed) or an array of
// its values in key order (missing trailing values take their defaults,
// more values than keys are refused). Writing: objects with the keys in
// declaration order. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::opds {

using json = nlohmann::ordered_json;

// A record that does not have its shape; what() names the fault.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RemoteCmd {
  std::string action;
  json value;  // any JSON, null by default
};

struct TaskReq {
  std::string id;
  std::string kind;
  std::string series;
  std::string title;
  json params;
  std::uint64_t at = 0;
};

struct TaskStatus {
  std::string id;
  std::string kind;
  std::string title;
  std::string status;
  double progress = 0;
  std::string message;
  json result;
  double run_at = 0;
};

using Chapters = std::optional<std::vector<double>>;

struct DownloadReq {
  std::string id;
  std::string title;
  std::optional<std::uint64_t> vol;
  Chapters chapters;
  std::uint64_t at = 0;
};

struct DownloadStatus {
  std::string id;
  std::string title;
  std::optional<std::uint64_t> vol;
  std::string status;
  double progress = 0;
  Chapters chapters;
  std::string reason;
};

struct DownloadControl {
  std::string id;
  std::optional<std::uint64_t> vol;
  Chapters chapters;
  std::string action;
};

struct ActivityRecord {
  std::string kind;
  std::string title;
  std::string detail;
  std::uint64_t at = 0;
};

struct ClientInfo {
  std::string ip;
  std::string name;
  std::uint64_t last_seen = 0;
  std::uint64_t requests = 0;
  std::uint64_t downloads = 0;
  std::string last_activity;
};

// Client key → what the server knows of that client.
using ClientLog = std::map<std::string, ClientInfo>;

// Throw RecordError.
void from_json(const json& j, RemoteCmd& r);
void from_json(const json& j, TaskReq& r);
void from_json(const json& j, TaskStatus& r);
void from_json(const json& j, DownloadReq& r);
void from_json(const json& j, DownloadStatus& r);
void from_json(const json& j, DownloadControl& r);
void from_json(const json& j, ActivityRecord& r);

void to_json(json& j, const RemoteCmd& r);
void to_json(json& j, const TaskReq& r);
void to_json(json& j, const TaskStatus& r);
void to_json(json& j, const DownloadReq& r);
void to_json(json& j, const DownloadStatus& r);
void to_json(json& j, const DownloadControl& r);
void to_json(json& j, const ActivityRecord& r);
void to_json(json& j, const ClientInfo& r);

// A JSON array of records; RecordError names the element ("item 2: …").
template <class T>
std::vector<T> records_from_json(const json& j) {
  if (!j.is_array()) throw RecordError("invalid type: expected a sequence");
  std::vector<T> out;
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    try {
      T r;
      from_json(j[i], r);
      out.push_back(std::move(r));
    } catch (const RecordError& e) {
      throw RecordError("item " + std::to_string(i) + ": " + e.what());
    }
  }
  return out;
}

// One JSON text whose outermost object names no key twice (keys deeper in
// are not checked); none when it is not such a text.
std::optional<json> parse_record_text(std::string_view text);

// A record read from a request body; none when the text or its shape is
// wrong.
template <class T>
std::optional<T> record_from_text(std::string_view text) {
  auto j = parse_record_text(text);
  if (!j) return std::nullopt;
  try {
    T r;
    from_json(*j, r);
    return r;
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

}  // namespace varnel::opds
