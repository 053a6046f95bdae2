// The offline model registry: its record list (fetched once per process,
// with a copy on disk for use without a network), the rules that choose a
// leg's files, route a pair directly or through English and map interface
// language codes to registry codes, the installed test of a leg and the
// pair status the settings screen shows.
//
// Interface codes become folder names, so only ASCII letter/digit subtags
// joined by "-" or "_" (at most 35 characters) are accepted; any other code
// routes nowhere (`legs` answers nothing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "shell/result.h"

namespace varnel::offline_mt {

struct Attachment {
  std::string location;  // path on the attachment server
  std::uint64_t size = 0;
};

struct Record {
  std::string name, file_type, source_language, target_language, version;
  std::optional<std::string> decompressed_hash;
  Attachment attachment;
};

using Records = std::vector<Record>;
using SharedRecords = std::shared_ptr<const Records>;

// A translation direction between two registry codes; its folder is
// "<source>-<target>".
struct Leg {
  std::string source, target;
  bool operator==(const Leg&) const = default;
  std::string folder() const { return source + "-" + target; }
};

// The record list of this process: filled by the first successful fetch,
// then only replaced by a later one. Locked only to read or swap the pointer.
extern base::Guarded<SharedRecords>& RECORDS;

// The list a registry answer holds; elements that do not decode are skipped.
// Fails with the JSON reader's text when the answer is no object with `data`.
Result<Records> parse_records(std::string_view text);

// The record list: the one in memory, else the registry's answer (kept in
// memory and in records.json), else records.json. Blocking.
Result<SharedRecords> fetch_records();

std::vector<std::uint64_t> version_key(std::string_view version);
bool supported(const Record& r);
// The usable record of this file type for the leg with the highest version
// (the later one of equal versions), or null.
const Record* pick(const Records& records, std::string_view file_type, const Leg& leg);
// model, vocab | srcvocab + trgvocab, [lex]; nothing when one is missing.
std::optional<Records> leg_files(const Records& records, const Leg& leg);

std::string code(std::string_view language);
bool acceptable_code(std::string_view language);
// No leg for one language, one when a side is English, else two through
// English; nothing when a code is not acceptable.
std::optional<std::vector<Leg>> legs(std::string_view source, std::string_view target);

// VERSION is a regular file and the model and its vocabularies are there.
bool leg_installed(const std::filesystem::path& dir, const Leg& leg);
// Bytes under `folder`, links counted as themselves; 0 when it cannot be listed.
std::uint64_t dir_size(const std::filesystem::path& folder);

struct Status {
  std::string status;  // "installed", "download" or "unsupported"
  std::uint64_t bytes = 0, stored = 0;
};
void to_json(nlohmann::ordered_json& j, const Status& s);

struct Language {
  std::string id, status;
};
void to_json(nlohmann::ordered_json& j, const Language& l);

// Never touches the network. Blocking.
Result<Status> status(std::string_view source, std::string_view target);
// The target languages offered from `source`; empty on any trouble. Blocking.
std::vector<Language> languages(std::string_view source);

}  // namespace varnel::offline_mt
