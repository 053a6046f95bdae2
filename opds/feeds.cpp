/*
 * Scans the library roots for series folders, writes them as OPDS feeds in Atom XML and answers
 * the two feed requests. Both handlers start from the shared series index, which is scanned again
 * under a lock once the cached copy is too old. The root handler also keeps its last document and
 * entity tag in the context, so an unchanged library needs no rewrite, and a client that sends the
 * tag back gets no body. The series handler lists the volume folder and writes its document anew
 * for each request.
 */
#include "opds/feeds.h"

#include <openssl/evp.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volume_listing.h"
#include "library/util/dir_entries.h"
#include "library/util/unicode_lower.h"
#include "library/util/worker_pool.h"
#include "opds/serving.h"
#include "opds/text.h"

namespace varnel::opds {

namespace {

constexpr const char* kNavType = "application/atom+xml;profile=opds-catalog;kind=navigation";
constexpr const char* kAcqType = "application/atom+xml;profile=opds-catalog;kind=acquisition";
// Fixed, so the root feed's bytes, and with them its entity tag, depend on the series alone; the
// current time here would give a new tag at each rewrite.
constexpr const char* kUpdated = "2020-01-01T00:00:00Z";
constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kAtomNs = "http://www.w3.org/2005/Atom";
constexpr const char* kOpdsNs = "http://opds-spec.org/2010/catalog";
constexpr const char* kPseNs = "http://vaemendis.net/opds-pse/ns";
constexpr const char* kRelThumb = "http://opds-spec.org/image/thumbnail";
constexpr const char* kRelAcq = "http://opds-spec.org/acquisition";
constexpr const char* kRelStream = "http://vaemendis.net/opds-pse/stream";
constexpr auto kCacheLifetime = std::chrono::seconds(20);
constexpr unsigned kProbeThreads = 8;

// Appends `escaped` as it stands: text from the disk has to go through xml_escape first, or a
// title such as "A & B" would break the document.
void element(std::string& out, std::string_view tag, std::string_view escaped) {
  out.append("<").append(tag).append(">").append(escaped).append("</").append(tag).append(">");
}

// <link a="v" …/> with values already escaped.
void link(std::string& out, std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
  out += "<link";
  for (const auto& [k, v] : attrs) out.append(" ").append(k).append("=\"").append(v).append("\"");
  out += "/>";
}

}  // namespace

std::vector<SeriesEntry> index(const std::vector<std::string>& roots) {
  std::vector<SeriesEntry> out;
  // Shared by all the roots, so an id is unique in the whole catalog and not just within its root.
  std::set<std::string> used;
  for (const auto& root : roots) {
    library::DirEntries dir(root);
    if (!dir.ok()) continue;
    std::vector<std::string> names;
    library::DirEntries::Entry e;
    while (dir.next(e))
      if (dir.is_dir(e)) names.emplace_back(e.name);
    // Directory order is arbitrary; sorting makes the collision suffixes come out the same on each
    // scan of the same folders.
    std::sort(names.begin(), names.end());
    // The folders are probed a few at a time (each probe lists one or two
    // folders); ids are then given in name order.
    std::vector<std::optional<std::filesystem::path>> found(names.size());
    // Each call writes its own slot of `found`, which already has its full size, so the threads
    // need no lock there; a skipped name leaves its slot empty.
    auto probe = [&](std::size_t i) {
      const std::string& name = names[i];
      if (name.empty() || name.front() == '.' || !library::is_valid_utf8(name)) return;
      found[i] = library::organized_output_dir(std::filesystem::path(root) / name);
    };
    // Without threads, here.
    if (!library::for_each_parallel(names.size(), kProbeThreads, probe))
      for (std::size_t i = 0; i < names.size(); ++i) probe(i);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      const auto& volumes = found[i];
      if (!volumes) continue;
      std::string slug = library::slugify(name);
      std::string id = slug;
      // Two folders with slug "x" become "x" and "x-2"; a later folder whose own slug is "x-2"
      // finds that taken and becomes "x-2-2".
      for (unsigned n = 2; used.count(id); ++n) id = slug + "-" + std::to_string(n);
      used.insert(id);
      out.push_back({id, name, *volumes});
    }
  }
  // Lower case is worked out once per title, and the sort moves indices, so `keys` keeps lining up
  // with `out`. Titles with equal keys stay in the order the ids were given.
  std::vector<std::string> keys;
  keys.reserve(out.size());
  for (const auto& s : out) keys.push_back(library::unicode_lower(s.title));
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<SeriesEntry> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

SeriesIndex Ctx::series() {
  base::MutexLock lock(series_mu_);
  // Taken before the scan, so the scan's own time counts towards the age of its result.
  auto now = std::chrono::steady_clock::now();
  if (series_cache_ && now - series_cache_->first < kCacheLifetime) return series_cache_->second;
  auto built = std::make_shared<const std::vector<SeriesEntry>>(index(roots));
  series_cache_.emplace(now, built);
  return built;
}

// Returning a copy lets the caller go on using the entry after the index has been replaced and
// freed.
std::optional<SeriesEntry> Ctx::find_series(std::string_view id) {
  auto all = series();
  for (const auto& s : *all)
    if (s.id == id) return s;
  return std::nullopt;
}

std::string root_feed(const std::vector<SeriesEntry>& series) {
  std::string out = kXmlDecl;
  out.append("<feed xmlns=\"").append(kAtomNs).append("\" xmlns:opds=\"").append(kOpdsNs).append("\">");
  element(out, "id", "urn:varnel:opds:root");
  element(out, "title", xml_escape("Varnel Library"));
  element(out, "updated", kUpdated);
  link(out, {{"rel", "self"}, {"href", "/opds"}, {"type", kNavType}});
  link(out, {{"rel", "start"}, {"href", "/opds"}, {"type", kNavType}});
  for (const auto& s : series) {
    std::string id = percent_encode(s.id);
    out += "<entry>";
    element(out, "id", "urn:varnel:series:" + xml_escape(s.id));
    element(out, "title", xml_escape(s.title));
    element(out, "updated", kUpdated);
    link(out, {{"rel", "subsection"}, {"href", xml_escape("/opds/series/" + id)}, {"type", kAcqType}});
    link(out, {{"rel", kRelThumb}, {"href", "/opds/cover/" + xml_escape(id)}, {"type", "image/jpeg"}});
    out += "</entry>";
  }
  out += "</feed>";
  return out;
}

std::string series_feed(const SeriesEntry& s) {
  std::string id_pct = percent_encode(s.id);
  std::string out = kXmlDecl;
  out.append("<feed xmlns=\"").append(kAtomNs).append("\" xmlns:opds=\"").append(kOpdsNs);
  out.append("\" xmlns:pse=\"").append(kPseNs).append("\">");
  element(out, "id", "urn:varnel:series:" + xml_escape(s.id));
  element(out, "title", xml_escape(s.title));
  element(out, "updated", kUpdated);
  link(out, {{"rel", "self"}, {"href", "/opds/series/" + xml_escape(id_pct)}, {"type", kAcqType}});
  link(out, {{"rel", "start"}, {"href", "/opds"}, {"type", kNavType}});
  for (const auto& file : library::listed_volume_files(s.dir)) {
    std::string name = file.filename().native();
    std::string label = file.stem().native();
    if (label.empty() || !library::is_valid_utf8(label)) label = name;
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(file, ec);
    // A file whose size cannot be read is still listed, with length 0.
    if (ec) size = 0;
    std::string name_pct = percent_encode(name);
    out += "<entry>";
    element(out, "id", "urn:varnel:vol:" + xml_escape(s.id) + ":" + xml_escape(name));
    element(out, "title", xml_escape(label));
    element(out, "updated", kUpdated);
    link(out, {{"rel", kRelAcq},
               {"href", xml_escape("/opds/file/" + id_pct + "/" + name_pct)},
               {"type", acquisition_mime(file)},
               {"length", std::to_string(size)}});
    std::string cover = "/opds/vcover/" + xml_escape(id_pct) + "/" + xml_escape(name_pct);
    link(out, {{"rel", kRelThumb}, {"href", cover}, {"type", "image/jpeg"}});
    std::string ext = library::ext_lower(file.native());
    if (ext == "cbz" || ext == "epub") {
      // The page stream is offered just when the page count is above zero; otherwise the entry
      // keeps its download and cover links.
      if (auto count = page_count_cached(file); count > 0) {
        std::string stream = "/opds/pse/" + xml_escape(id_pct) + "/" + xml_escape(name_pct) + "?page={pageNumber}";
        link(out,
             {{"rel", kRelStream}, {"href", stream}, {"type", "image/jpeg"}, {"pse:count", std::to_string(count)}});
      }
    }
    out += "</entry>";
  }
  out += "</feed>";
  return out;
}

namespace {

// A strong entity tag: the first 16 bytes of the body's SHA-256, quoted.
std::string entity_tag(std::string_view body) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(body.data(), body.size(), d, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // Two hex digits per byte, high half first: 0xA5 adds "a5", and 16 bytes make 32 digits between
  // the quotes.
  for (unsigned i = 0; i < 16 && i < len; ++i) tag.append({kHex[d[i] >> 4], kHex[d[i] & 15]});
  return tag + "\"";
}

// Whether an If-None-Match list names `etag` (weak forms and "*" too).
bool names_tag(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
  }
  return false;
}

}  // namespace

void serve_root_feed(net::Request& req, Ctx& ctx) {
  // Fetched before the feed lock is taken, so no disk scan runs while that lock is held.
  auto all = ctx.series();
  // Written again only when the index holds other series than last time.
  auto [body, etag] = ctx.root_feed_cache.with([&](Ctx::BuiltFeed& built) {
    // The same pointer means the same index, as between two scans. A new scan gives a new pointer,
    // and then the entries are compared; if they are equal, the body and tag stay and just `from`
    // moves on, so the next request matches by pointer again.
    if (built.from != all) {
      if (!built.from || !built.body || *built.from != *all) {
        auto fresh = std::make_shared<const std::string>(root_feed(*all));
        built.etag = entity_tag(*fresh);
        built.body = std::move(fresh);
      }
      built.from = all;
    }
    // Copied out under one lock, so body and tag belong together even if another request rewrites
    // the feed right after.
    return std::pair{built.body, built.etag};
  });
  net::Response r;
  if (auto asked = req.header("If-None-Match"); asked && names_tag(*asked, etag)) {
    r.status = 304;
    r.headers.emplace_back("ETag", etag);
    return req.respond(std::move(r));
  }
  r.headers.emplace_back("Content-Type", kNavType);
  r.headers.emplace_back("ETag", etag);
  // Shares the cached string; a rewrite makes a new string and leaves this one as it was.
  r.shared_body = std::move(body);
  req.respond(std::move(r));
}

void serve_series_feed(net::Request& req, Ctx& ctx, const std::string& id) {
  auto s = ctx.find_series(id);
  if (!s) return req.respond(net::Response::text(404, "Series not found"));
  net::Response r;
  r.headers.emplace_back("Content-Type", kAcqType);
  r.body = series_feed(*s);
  req.respond(std::move(r));
}

}  // namespace varnel::opds
