/*
 * Keeps what an undo needs. backup makes a new numbered folder, puts a copy of each touched file
 * there and writes the manifest last; read_manifest later turns that manifest back into entries
 * whose copies have usable paths. The numbered folders are the only state shared between calls,
 * apart from a switch for tests: history_impl and prune_backups both find backups by listing the
 * root. The JSON helpers throw internally, and manifest_from_json turns that into a failed Result,
 * so a damaged manifest makes its folder drop out of the history instead of failing the whole
 * list.
 */
#include "page_edit/store.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "library/model/names.h"
#include "library/pages/page_epoch.h"
#include "library/util/path_text.h"
#include "page_edit/unit.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;
using library::path_text;

// ---- JSON ----

namespace {

ojson entry_json(const BackupEntry& e) {
  ojson j = ojson::object();
  j["original"] = e.original;
  j["zip"] = e.zip;
  j["replaced_by"] = e.replaced_by ? ojson(*e.replaced_by) : ojson(nullptr);
  j["created"] = e.created;
  j["backup"] = e.backup;
  return j;
}

// Thrown by the decoding helpers below and caught in manifest_from_json, so nested helpers can
// return plain values. A new caller of these helpers has to catch it as well.
struct DecodeError {
  std::string text;
};

[[noreturn]] void bad(std::string text) { throw DecodeError{std::move(text)}; }

std::string text_of(const ojson& v, const char* key) {
  if (!v.is_string()) bad(std::string("invalid type for `") + key + "`, expected a string");
  return v.get<std::string>();
}
bool bool_of(const ojson& v, const char* key) {
  if (!v.is_boolean()) bad(std::string("invalid type for `") + key + "`, expected a boolean");
  return v.get<bool>();
}
// The library marks a whole number as unsigned when it parses one without a minus sign, but a
// value built in code from a signed type stays signed, so both kinds are let through. A negative
// number or a fraction such as 3.0 is refused.
std::uint64_t u64_of(const ojson& v, const char* key) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    bad(std::string("invalid type for `") + key + "`, expected u64");
  return v.get<std::uint64_t>();
}
// Each inner array must hold exactly N numbers: for N = 4, [1,2,3] fails the whole decode rather
// than being padded with zeros.
template <std::size_t N>
std::vector<std::array<std::uint64_t, N>> tuples_of(const ojson& v, const char* key) {
  if (!v.is_array()) bad(std::string("invalid type for `") + key + "`, expected a sequence");
  std::vector<std::array<std::uint64_t, N>> out;
  for (const auto& t : v) {
    if (!t.is_array() || t.size() != N) bad(std::string("invalid length in `") + key + "`");
    std::array<std::uint64_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = u64_of(t[i], key);
    out.push_back(a);
  }
  return out;
}

// Accepts an entry as an array of exactly five values in the order entry_json writes them, or as
// an object. In an object `replaced_by` may be absent or null, and `created` may be absent and
// then stays false. Required keys are checked with contains first, because reading a missing key
// from a const object with [] is undefined in this JSON library.
BackupEntry entry_from(const ojson& j) {
  BackupEntry e;
  if (j.is_array()) {
    if (j.size() < 5)
      bad("invalid length " + std::to_string(j.size()) + ", expected struct BackupEntry with 5 elements");
    if (j.size() > 5) bad("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    e.original = text_of(j[0], "original");
    e.zip = bool_of(j[1], "zip");
    if (!j[2].is_null()) e.replaced_by = text_of(j[2], "replaced_by");
    e.created = bool_of(j[3], "created");
    e.backup = text_of(j[4], "backup");
    return e;
  }
  if (!j.is_object()) bad("invalid type, expected struct BackupEntry");
  for (const char* key : {"original", "zip", "backup"})
    if (!j.contains(key)) bad(std::string("missing field `") + key + "`");
  e.original = text_of(j["original"], "original");
  e.zip = bool_of(j["zip"], "zip");
  if (j.contains("replaced_by") && !j["replaced_by"].is_null())
    e.replaced_by = text_of(j["replaced_by"], "replaced_by");
  if (j.contains("created")) e.created = bool_of(j["created"], "created");
  e.backup = text_of(j["backup"], "backup");
  return e;
}

std::vector<BackupEntry> entries_from(const ojson& j) {
  if (!j.is_array()) bad("invalid type for `entries`, expected a sequence");
  std::vector<BackupEntry> out;
  for (const auto& e : j) out.push_back(entry_from(e));
  return out;
}

}  // namespace

ojson to_json(const Manifest& m) {
  ojson j = ojson::object();
  j["title"] = m.title;
  j["series_path"] = m.series_path;
  j["created"] = m.created;
  j["kept"] = m.kept;
  j["deleted"] = m.deleted;
  // Set to an array before the loop so that a manifest without entries is written as [] and not
  // null; entries_from refuses null when it is read back.
  j["entries"] = ojson::array();
  for (const auto& e : m.entries) j["entries"].push_back(entry_json(e));
  j["unremap"] = m.unremap;
  j["unchapter_map"] = m.unchapter_map;
  return j;
}

Result<Manifest> manifest_from_json(const ojson& j) {
  try {
    Manifest m;
    if (j.is_array()) {
      // The first element tells the two array forms apart: a title is a string, while an entry is
      // an object or an array. An empty array counts as a list with no entries, and all other
      // fields keep their defaults.
      if (j.empty() || !j[0].is_string()) {
        m.entries = entries_from(j);
        return m;
      }
      // Six values reach up to the entries; the two maps after them may be left off and then stay
      // empty.
      if (j.size() < 6)
        bad("invalid length " + std::to_string(j.size()) + ", expected struct Manifest with 8 elements");
      if (j.size() > 8) bad("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
      m.title = text_of(j[0], "title");
      m.series_path = text_of(j[1], "series_path");
      m.created = u64_of(j[2], "created");
      m.kept = u64_of(j[3], "kept");
      m.deleted = u64_of(j[4], "deleted");
      m.entries = entries_from(j[5]);
      if (j.size() > 6) m.unremap = tuples_of<4>(j[6], "unremap");
      if (j.size() > 7) m.unchapter_map = tuples_of<2>(j[7], "unchapter_map");
      return m;
    }
    if (!j.is_object()) bad("invalid type, expected struct Manifest");
    if (!j.contains("entries")) bad("missing field `entries`");
    if (j.contains("title")) m.title = text_of(j["title"], "title");
    if (j.contains("series_path")) m.series_path = text_of(j["series_path"], "series_path");
    if (j.contains("created")) m.created = u64_of(j["created"], "created");
    if (j.contains("kept")) m.kept = u64_of(j["kept"], "kept");
    if (j.contains("deleted")) m.deleted = u64_of(j["deleted"], "deleted");
    m.entries = entries_from(j["entries"]);
    if (j.contains("unremap")) m.unremap = tuples_of<4>(j["unremap"], "unremap");
    if (j.contains("unchapter_map")) m.unchapter_map = tuples_of<2>(j["unchapter_map"], "unchapter_map");
    return m;
  } catch (const DecodeError& e) {
    return fail(e.text);
  } catch (const ojson::exception& e) {
    return fail(e.what());
  }
}

ojson to_json(const EditHistoryItem& item) {
  ojson j = ojson::object();
  j["id"] = item.id;
  j["title"] = item.title;
  j["seriesPath"] = item.seriesPath;
  j["created"] = item.created;
  j["kept"] = item.kept;
  j["deleted"] = item.deleted;
  j["files"] = item.files;
  j["bytes"] = item.bytes;
  j["available"] = item.available;
  return j;
}

// ---- the store ----

Result<fs::path> backup_dir(const std::string& id) {
  // The empty check is needed because all_of is true for an empty string, which would yield the
  // root itself. Allowing digits alone rules out separators and dots, so the result is always a
  // direct child of the root.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("Nothing to undo");
  auto r = library::page_edit_root();
  if (!r) return fail(r.error());
  return *r / id;
}

std::optional<Manifest> read_manifest(const fs::path& dir) {
  auto text = read_whole_file(dir / "manifest.json");
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text comes back as a discarded value, which is tested
  // next.
  auto j = ojson::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto m = manifest_from_json(j);
  if (!m) return std::nullopt;
  // A copy named relative to its backup folder is read against that folder.
  for (auto& e : m->entries)
    if (!e.backup.empty() && fs::path(e.backup).is_relative()) e.backup = path_text(dir / e.backup);
  return std::move(*m);
}

Result<void> write_manifest(const fs::path& dir, const Manifest& m) {
  const fs::path tmp = dir / "manifest.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << to_json(m).dump();
    // Closed before the test so that an error while flushing the last bytes counts too. The rename
    // comes after this, so a failed write leaves the earlier manifest.json as it was.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return fail("Can't write " + path_text(dir / "manifest.json"));
    }
  }
  std::error_code ec;
  fs::rename(tmp, dir / "manifest.json", ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return fail(ec.message());
  }
  return {};
}

namespace {
// Set through store_testing to force the copy branch of keep_file_as; atomic because the flag may
// be read on another thread than the one that sets it.
std::atomic<bool> g_other_device{false};
}  // namespace

Result<void> keep_file_as(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!g_other_device.load()) {
    fs::create_hard_link(from, to, ec);
    if (!ec) return {};
    // Another file system, or one that refuses the link: a copy.
  }
  // Without an overwrite option this fails when `to` already exists, so an earlier copy is not
  // replaced.
  fs::copy_file(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

namespace store_testing {
void set_other_device(bool other) { g_other_device = other; }
}  // namespace store_testing

Result<std::string> backup(const std::vector<FileRef>& files, const std::set<fs::path>& touched,
                           const std::vector<FileRef>& created, Manifest manifest) {
  auto store = library::page_edit_root();
  if (!store) return fail(store.error());
  std::error_code ec;
  fs::create_directories(*store, ec);
  if (ec) return fail(ec.message());
  std::uint64_t id = library::now_ms();
  fs::path dir;
  while (true) {
    dir = *store / std::to_string(id);
    // create_directory answers false without an error when the folder already exists, so the three
    // outcomes are made, failed and taken. Creating the folder is itself the claim on the id; a
    // separate existence test would leave a gap between test and creation.
    if (fs::create_directory(dir, ec)) break;
    if (ec) return fail(ec.message());
    ++id;  // taken: an edit in the same millisecond
  }
  auto abandon = [&](std::string message) -> Result<std::string> {
    std::error_code ignore;
    fs::remove_all(dir, ignore);
    return fail(std::move(message));
  };
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto& [path, is_file] = files[n];
    // Matched by path value, so `touched` has to spell a path the same way as `files` does.
    if (!touched.count(path)) continue;
    // Named by the position in `files`, not by a running count: if only the files at 0 and 3 are
    // touched, the copies are named 0 and 3. Two archives with the same file name in different
    // folders therefore don't collide.
    const fs::path copy = dir / std::to_string(n);
    if (is_file) {
      // The edit's rename over the archive then leaves the old bytes here,
      // and the rename does not free their blocks while the caller waits.
      if (auto kept = keep_file_as(path, copy); !kept) return abandon("Backup failed: " + kept.error());
    } else {
      fs::create_directories(copy, ec);
      if (ec) return abandon(ec.message());
      for (const auto& img : image_files_in(path)) {
        fs::copy_file(img, copy / img.filename(), ec);
        if (ec) return abandon("Backup failed: " + ec.message());
      }
    }
    BackupEntry e;
    e.original = path_text(path);
    e.zip = is_file;
    // An archive that is not a ZIP is recorded with the CBZ path that takes its place, for example
    // v01.rar with v01.cbz beside it. The copy itself keeps the old bytes under its number,
    // without an extension.
    if (is_file && !library::is_zip_archive(path.native()))
      e.replaced_by = path_text(fs::path(path).replace_extension("cbz"));
    e.backup = path_text(copy);
    manifest.entries.push_back(std::move(e));
  }
  for (const auto& [path, is_file] : created) {
    BackupEntry e;
    e.original = path_text(path);
    e.zip = is_file;
    e.created = true;
    manifest.entries.push_back(std::move(e));
  }
  // Written after all copies are in place. A folder left by a process that ended earlier has no
  // manifest.json, so the history skips it, though pruning still counts it.
  if (auto w = write_manifest(dir, manifest); !w) return abandon(w.error());
  return std::to_string(id);
}

namespace {

// The backup ids directly under the root, in listing order.
std::vector<std::pair<std::string, std::uint64_t>> backup_ids(const fs::path& store) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  std::error_code ec;
  fs::directory_iterator it(store, ec), end;
  if (ec) return out;
  // A listing error ends the loop and keeps the ids found so far.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!library::is_valid_utf8(name)) continue;
    if (auto n = library::parse_decimal(name)) out.emplace_back(name, *n);
  }
  return out;
}

}  // namespace

void prune_backups() {
  auto store = library::page_edit_root();
  if (!store) return;
  auto ids = backup_ids(*store);
  if (ids.size() <= 5) return;
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Sorted oldest first, so the last five stay: with seven ids, i takes 0 and 1. Writing i + 5 on
  // the left avoids an unsigned subtraction that could wrap.
  for (std::size_t i = 0; i + 5 < ids.size(); ++i) {
    std::error_code ec;
    fs::remove_all(*store / std::to_string(ids[i].second), ec);
  }
}

// Adds up file sizes recursively and leaves out what can't be read. A copy that is a second name
// for an archive counts with its full size, even while it shares its blocks with the original.
std::uint64_t dir_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (fs::is_directory(it->path(), fe)) {
      total += dir_bytes(it->path());
    } else {
      auto size = fs::file_size(it->path(), fe);
      if (!fe) total += size;
    }
  }
  return total;
}

Result<std::vector<EditHistoryItem>> history_impl() {
  auto store = library::page_edit_root();
  if (!store) return fail(store.error());
  std::vector<EditHistoryItem> items;
  for (const auto& [name, number] : backup_ids(*store)) {
    const fs::path dir = *store / name;
    auto m = read_manifest(dir);
    if (!m) continue;
    EditHistoryItem item;
    item.id = name;
    item.title = m->title;
    item.seriesPath = m->series_path;
    // A manifest stored as a bare list of entries has no creation time, so the number in the
    // folder name, also in milliseconds, stands in for it.
    item.created = m->created ? m->created : number;
    item.kept = m->kept;
    item.deleted = m->deleted;
    item.files = m->entries.size();
    item.bytes = dir_bytes(dir);
    // Asks only whether the folder that held each file is still there, as when a drive is not
    // mounted. The file itself may be gone, since a converted archive no longer exists under its
    // old name.
    item.available = std::all_of(m->entries.begin(), m->entries.end(), [](const BackupEntry& e) {
      const fs::path parent = fs::path(e.original).parent_path();
      std::error_code ec;
      return !parent.empty() && fs::status(parent, ec).type() != fs::file_type::not_found && !ec;
    });
    items.push_back(std::move(item));
  }
  // Stable, so items with the same time keep the listing order.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.created > b.created; });
  return items;
}

}  // namespace varnel::page_edit
