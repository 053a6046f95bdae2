/*
 * Reads the list of published translation models and answers what can be installed and what
 * already is. fetch_records takes the list from memory, else from the registry, else from
 * records.json, and keeps it in RECORDS as an immutable shared snapshot. A language pair becomes
 * legs through English, pick finds the newest supported record of each file type for a leg, and
 * leg_files joins them into a full set. status and languages combine these sets with
 * leg_installed, which looks at the disk; status never goes to the network, while languages may.
 */
#include "mt/registry.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/read_file.h"
#include "base/utf8.h"
#include "mt/files.h"
#include "mt/http.h"
#include "mt/model_dir.h"
#include "pemlox/model_files.h"
#include "shell/log.h"

namespace varnel::offline_mt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kRecordsPath = "/v1/buckets/main/collections/translations-models-v2/records";

// A name that stays one plain path component under the model folder.
bool one_component(const std::string& s) {
  // A NUL would cut the path short once it is passed on as a C string. The names "." and ".." pass
  // here, so callers test for them where they matter.
  return s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

std::optional<std::string> text_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Accepts an object or a positional array, [location] or [location, size]. The size may be left
// out, but one that is present and not an unsigned integer, such as null or -1, rejects the
// attachment.
std::optional<Attachment> attachment_of(const json& v) {
  const json* location = nullptr;
  const json* size = nullptr;
  if (v.is_object()) {
    if (!v.contains("location")) return std::nullopt;
    location = &v["location"];
    if (v.contains("size")) size = &v["size"];
  } else if (v.is_array() && (v.size() == 1 || v.size() == 2)) {
    location = &v[0];
    if (v.size() == 2) size = &v[1];
  } else {
    return std::nullopt;
  }
  Attachment a;
  auto loc = text_of(*location);
  if (!loc) return std::nullopt;
  a.location = *loc;
  if (size) {
    if (!size->is_number_unsigned()) return std::nullopt;
    a.size = size->get<std::uint64_t>();
  }
  return a;
}

// One element of `data`, or nothing when it does not decode or names a
// file or folder that would leave the model folder.
std::optional<Record> record_of(const json& v) {
  // The order is fixed: the array form and the f[] indexes below both rely on it. Entries 0 to 3
  // and 6 are required, while 4 and 5 may be absent.
  static const char* keys[] = {"name",    "fileType",         "sourceLanguage", "targetLanguage",
                               "version", "decompressedHash", "attachment"};
  const json* f[7] = {};
  if (v.is_object()) {
    for (int i = 0; i < 7; ++i)
      if (v.contains(keys[i])) f[i] = &v[keys[i]];
  } else if (v.is_array() && v.size() == 7) {
    for (int i = 0; i < 7; ++i) f[i] = &v[i];
  } else {
    return std::nullopt;
  }
  Record r;
  std::string* texts[] = {&r.name, &r.file_type, &r.source_language, &r.target_language};
  for (int i = 0; i < 4; ++i) {
    if (!f[i]) return std::nullopt;
    auto t = text_of(*f[i]);
    if (!t) return std::nullopt;
    *texts[i] = *t;
  }
  if (f[4]) {
    auto t = text_of(*f[4]);
    if (!t) return std::nullopt;
    r.version = *t;
  }
  // Null counts as no hash, unlike the other fields, where null rejects the record. The installer
  // refuses a file without a hash, so such a record can be listed but not installed.
  if (f[5] && !f[5]->is_null()) {
    auto t = text_of(*f[5]);
    if (!t) return std::nullopt;
    r.decompressed_hash = *t;
  }
  if (!f[6]) return std::nullopt;
  auto a = attachment_of(*f[6]);
  if (!a) return std::nullopt;
  r.attachment = std::move(*a);
  // The name becomes a file name in the staging folder, and the languages can become part of a
  // folder name.
  if (!one_component(r.name) || !one_component(r.source_language) || !one_component(r.target_language) ||
      r.name.empty() || r.name == "." || r.name == "..")
    return std::nullopt;
  return r;
}

// records.json of the model folder, parsed, or nothing.
std::optional<Records> cached_records(const fs::path& dir) {
  auto text = base::read_file(dir / "records.json");
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = parse_records(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The registry's answer as text, or the network failure's message.
Result<std::string> ask_registry() {
  auto client = http();
  if (!client) return fail(client.error());
  std::string bytes;
  auto r = client->get(registry_origin() + kRecordsPath, [&](std::string_view c) {
    bytes.append(c);
    return true;
  });
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299)
    return fail("Mozilla's model list didn't answer (" + status_text(r->status) + ").");
  return body_text(bytes, r->content_type);
}

// The lock covers only the pointer swap. Readers that copied the old pointer go on with their own
// unchanged list.
SharedRecords keep(Records list) {
  auto shared = std::make_shared<const Records>(std::move(list));
  RECORDS.with([&](SharedRecords& slot) { slot = shared; });
  return shared;
}

bool installed_all(const fs::path& dir, const std::vector<Leg>& ls) {
  return std::all_of(ls.begin(), ls.end(), [&](const Leg& l) { return leg_installed(dir, l); });
}

}  // namespace

// Allocated and not deleted, so no destructor runs at exit while another thread might still read
// it.
base::Guarded<SharedRecords>& RECORDS = *new base::Guarded<SharedRecords>;

// Bad JSON or a missing or non-array data fails the whole text, but an element that record_of
// refuses is only left out, so one odd record does not hide the others.
Result<Records> parse_records(std::string_view text) {
  json j;
  try {
    j = json::parse(text);
    const json& data = j.at("data");
    if (!data.is_array()) return fail("invalid type: expected a sequence for `data`");
    Records out;
    for (const auto& e : data)
      if (auto r = record_of(e)) out.push_back(std::move(*r));
    return out;
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<SharedRecords> fetch_records() {
  // The first list kept serves later calls with no new request. The lock is not held during the
  // request, so two early callers may both ask, and the later keep wins.
  if (auto held = RECORDS.with([](const SharedRecords& s) { return s; })) return held;
  auto dir = offline_mt::dir();
  if (!dir) return fail(kNotReady);
  auto cache = *dir / "records.json";
  auto answer = ask_registry();
  // The saved copy stands in only when the registry gave no usable response. With no readable copy
  // the caller gets the network's error, since that is the real cause.
  if (!answer) {
    auto text = base::read_file(cache);
    if (!text || !base::is_valid_utf8(*text)) return fail(answer.error());
    auto parsed = parse_records(*text);
    if (!parsed) return fail(parsed.error());
    return keep(std::move(*parsed));
  }
  auto parsed = parse_records(*answer);
  if (!parsed) return fail(parsed.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // Written only after parsing succeeded, so an answer that does not parse cannot replace a good
  // copy. A failed write is only logged because the list in hand still works.
  if (auto w = write_replacing(cache, *answer); !w) log_line("offline-mt", "records.json: " + w.error());
  return keep(std::move(*parsed));
}

// Turns a version into numbers, one per dotted piece, reading each piece up to its first
// non-digit: "3.1" gives {3, 1} and "3.0a1" gives {3, 0}. A piece with no leading digits or too
// large for 64 bits counts as 0. The key has at least one entry, even for an empty version, which
// is what lets supported call front().
std::vector<std::uint64_t> version_key(std::string_view version) {
  std::vector<std::uint64_t> key;
  std::size_t start = 0;
  while (true) {
    auto dot = version.find('.', start);
    auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently: v * 10 + d fits
      // exactly when v is at most (UINT64_MAX - d) / 10.
      if (v > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    key.push_back(overflow ? 0 : v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return key;
}

// Only the first number decides: "3.9" passes, "2.9" and an empty version do not.
bool supported(const Record& r) { return version_key(r.version).front() == 3; }

// The result points into records, so it is valid only as long as that list lives; leg_files copies
// what it picks.
const Record* pick(const Records& records, std::string_view file_type, const Leg& leg) {
  const Record* best = nullptr;
  std::vector<std::uint64_t> best_key;
  for (const auto& r : records) {
    if (r.file_type != file_type || r.source_language != leg.source || r.target_language != leg.target || !supported(r))
      continue;
    auto key = version_key(r.version);
    // Lexicographic order is the version order: a prefix is the smaller.
    if (!best || key >= best_key) {
      best = &r;
      best_key = std::move(key);
    }
  }
  return best;
}

std::optional<Records> leg_files(const Records& records, const Leg& leg) {
  Records out;
  const Record* model = pick(records, "model", leg);
  if (!model) return std::nullopt;
  out.push_back(*model);
  // One shared vocabulary is preferred; otherwise the source and target vocabularies are needed
  // together, and a leg with only one of them is incomplete. The lex file is optional.
  if (const Record* vocab = pick(records, "vocab", leg)) {
    out.push_back(*vocab);
  } else {
    const Record* src = pick(records, "srcvocab", leg);
    const Record* trg = pick(records, "trgvocab", leg);
    if (!src || !trg) return std::nullopt;
    out.push_back(*src);
    out.push_back(*trg);
  }
  if (const Record* lex = pick(records, "lex", leg)) out.push_back(*lex);
  return out;
}

// Maps a language tag to the code used for legs and compared with the records: "pt-BR" and "PT_br"
// both give "pt". Chinese keeps its script, because Simplified and Traditional are separate
// languages here; "zh-Hant" passes through unchanged.
std::string code(std::string_view language) {
  if (language == "zh-CN" || language == "zh-SG" || language == "zh") return "zh-Hans";
  if (language == "zh-TW" || language == "zh-HK") return "zh-Hant";
  if (language.size() >= 3 && language.starts_with("zh-")) return std::string(language);
  std::string out(language.substr(0, language.find_first_of("-_")));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool acceptable_code(std::string_view language) {
  if (language.empty() || language.size() > 35) return false;
  // Starting as if after a separator rejects a leading one, and the final test rejects a trailing
  // one: "pt-BR" passes, "-en", "en-" and "a--b" do not. Slashes and dots are refused, so a
  // caller's code cannot steer a folder path.
  bool after_separator = true;
  for (char c : language) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      after_separator = false;
    } else if ((c == '-' || c == '_') && !after_separator) {
      after_separator = true;
    } else {
      return false;
    }
  }
  return !after_separator;
}

// Nothing means a malformed code, and an empty list means both codes are the same language. A pair
// with English is one leg; de to fr becomes de-en and en-fr.
std::optional<std::vector<Leg>> legs(std::string_view source, std::string_view target) {
  if (!acceptable_code(source) || !acceptable_code(target)) return std::nullopt;
  std::string a = code(source), b = code(target);
  if (a == b) return std::vector<Leg>{};
  if (a == "en" || b == "en") return std::vector<Leg>{{a, b}};
  return std::vector<Leg>{{a, "en"}, {"en", b}};
}

bool leg_installed(const fs::path& dir, const Leg& leg) {
  auto name = leg.folder();
  if (!one_component(name) || name == "." || name == "..") return false;
  auto folder = dir / name;
  std::error_code ec;
  // VERSION alone is not enough: the model files must be found as well, so a folder that lost some
  // of them counts as missing.
  if (!fs::is_regular_file(folder / "VERSION", ec)) return false;
  return pemlox::find_model_files(folder).has_value();
}

std::uint64_t dir_size(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st;
    // lstat does not follow links, so a link counts as its own small size and cannot lead the
    // recursion out of the folder or into a loop. Entries that cannot be read are skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      total += dir_size(it->path());
    else
      total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = nlohmann::ordered_json::object();
  j["status"] = s.status;
  j["bytes"] = s.bytes;
  j["stored"] = s.stored;
}

void to_json(nlohmann::ordered_json& j, const Language& l) {
  j = nlohmann::ordered_json::object();
  j["id"] = l.id;
  j["status"] = l.status;
}

Result<Status> status(std::string_view source, std::string_view target) {
  auto dir = offline_mt::dir();
  if (!dir) return fail(kNotReady);
  auto ls = legs(source, target);
  // stored is the size of the whole model folder, not of this pair; bytes is what is still to be
  // downloaded.
  Status s{"unsupported", 0, dir_size(*dir)};
  if (!ls || ls->empty()) return s;
  std::vector<Leg> missing;
  for (const auto& l : *ls)
    if (!leg_installed(*dir, l)) missing.push_back(l);
  if (missing.empty()) {
    s.status = "installed";
    return s;
  }
  SharedRecords list = RECORDS.with([](const SharedRecords& r) { return r; });
  // The copy from disk is used for this answer but not put in RECORDS, where it would stop
  // fetch_records from asking the registry.
  if (!list)
    if (auto cached = cached_records(*dir)) list = std::make_shared<const Records>(std::move(*cached));
  s.status = "download";
  // Without a list the size is unknown, so the answer is "download" with 0 bytes.
  if (!list) return s;
  std::uint64_t bytes = 0;
  for (const auto& l : missing) {
    auto files = leg_files(*list, l);
    if (!files) {
      s.status = "unsupported";
      return s;
    }
    // Only missing legs add to the size: with de-en installed, de to fr counts just the en-fr
    // files.
    for (const auto& f : *files) bytes += f.attachment.size;
  }
  s.bytes = bytes;
  return s;
}

std::vector<Language> languages(std::string_view source) {
  auto list = fetch_records();
  auto dir = offline_mt::dir();
  if (!list || !dir) return {};
  // English is added by hand, because the loop collects only targets of models that translate from
  // English.
  std::vector<std::string> codes{"en"};
  for (const auto& r : **list)
    if (r.file_type == "model" && r.source_language == "en" && supported(r)) codes.push_back(r.target_language);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::vector<Language> out;
  for (auto& x : codes) {
    // Offered as "pt-BR", which code() turns back into "pt", so the legs still match the records.
    if (x == "pt") x = "pt-BR";
    if (!acceptable_code(source) || code(x) == code(source)) continue;
    auto ls = legs(source, x);
    if (!ls) continue;
    // Each leg needs a full set of files, so a target is left out when the source has no model
    // into English, even if English to that target exists.
    bool complete = std::all_of(ls->begin(), ls->end(), [&](const Leg& l) { return leg_files(**list, l).has_value(); });
    if (!complete) continue;
    out.push_back({x, installed_all(*dir, *ls) ? "installed" : "download"});
  }
  return out;
}

}  // namespace varnel::offline_mt
