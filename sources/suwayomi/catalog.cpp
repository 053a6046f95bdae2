/*
 * Talks to a Suwayomi server and turns its answers into plain structs, which to_json writes out. A
 * failed request passes on the client layer's error, while a list of an unexpected shape gives an
 * empty result. Icons are decoded and rebuilt as small PNG data URLs; other images pass on
 * unchanged behind their type. install_source is the longest path: it refreshes the extension
 * lists, installs, and on a name clash may delete a file before it installs again.
 */
#include "sources/suwayomi/catalog.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/base64.h"
#include "library/image/page_image.h"

namespace varnel::suwayomi {

// An absent version or message is written as null, so both keys are present in the object either
// way.
json to_json(const PingResult& r) {
  return {{"connected", r.connected},
          {"version", r.version ? json(*r.version) : json(nullptr)},
          {"sources", r.sources},
          {"message", r.message ? json(*r.message) : json(nullptr)}};
}
json to_json(const SourceInfo& s) {
  return {{"id", s.id},
          {"name", s.name},
          {"lang", s.lang},
          {"display_name", s.display_name},
          {"icon_url", s.icon_url},
          {"base_url", s.base_url}};
}
json to_json(const InstallResult& r) {
  return {{"installed", r.installed}, {"pkg_name", r.pkg_name}, {"name", r.name}};
}
json to_json(const SearchManga& m) {
  return {{"id", m.id},
          {"title", m.title},
          {"url", m.url},
          {"thumbnail_url", m.thumbnail_url},
          {"in_library", m.in_library}};
}
json to_json(const MangaMeta& m) {
  return {{"title", m.title}, {"author", m.author}, {"artist", m.artist}, {"real_url", m.real_url}};
}
json to_json(const ChapterPages& c) { return {{"number", c.number}, {"page_count", c.page_count}, {"name", c.name}}; }

// Either mark is enough: the language "localsourcelang" or the id "0". ping and sources share this
// test, so the count and the list leave out the same local entries.
bool is_local_source(const json& source) {
  if (source.is_object()) {
    auto it = source.find("lang");
    if (it != source.end() && it->is_string() && it->get<std::string>() == "localsourcelang") return true;
  }
  return v_id(source, "id") == "0";
}

PingResult ping(const Conn& c, Client& client) {
  PingResult out;
  std::string version;
  if (auto about = get_json(c, client, "/api/v1/settings/about", {})) {
    version = v_str(*about, "version");
    auto revision = v_str(*about, "revision");
    if (!revision.empty()) version += " (" + revision + ")";
  }
  auto list = get_json(c, client, "/api/v1/source/list", {});
  if (!list) {
    out.message = list.error();
    return out;
  }
  out.connected = true;
  if (!version.empty()) out.version = version;
  if (list->is_array())
    for (const auto& s : *list)
      if (!is_local_source(s)) ++out.sources;
  return out;
}

Result<std::vector<SourceInfo>> sources(const Conn& c, Client& client) {
  auto list = get_json(c, client, "/api/v1/source/list", {});
  if (!list) return fail(list.error());
  std::vector<SourceInfo> out;
  if (!list->is_array()) return out;
  for (const auto& s : *list) {
    if (is_local_source(s)) continue;
    SourceInfo info{v_id(s, "id"),           v_str(s, "name"),    v_str(s, "lang"),
                    v_str(s, "displayName"), v_str(s, "iconUrl"), v_str(s, "baseUrl")};
    if (!info.id.empty()) out.push_back(std::move(info));
  }
  return out;
}

namespace {

// The vips error buffer gathers text until it is cleared, so it is emptied here to keep this
// failure out of the next message.
std::string vips_text() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "the image could not be converted" : text;
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isspace(ch); });
}

}  // namespace

Result<std::string> icon_data(const Conn& c, Client& client, const std::string& path) {
  if (blank(path)) return fail("No icon");
  auto got = get_bytes(c, client, path);
  if (!got) return fail(got.error());
  auto img = library::decode_image(got->first);
  if (!img) return fail(img.error());
  const double w = img->width, h = img->height;
  // The smaller ratio keeps both sides within 64, and small icons grow too: 128 × 32 becomes 64 ×
  // 16, and 32 × 32 becomes 64 × 64. A 1000 × 4 image would round to a height of 0, hence the
  // minimum of 1.
  const double scale = std::min(64.0 / w, 64.0 / h);
  const int tw = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int th = std::max(1, static_cast<int>(std::lround(h * scale)));
  // vips does not copy these pixels and may read them as late as the PNG save, so `img` must live
  // until then. `in` can be released earlier, as `out` holds its own reference to what it needs.
  VipsImage* in = vips_image_new_from_memory(img->pixels.data(), img->pixels.size(), static_cast<int>(img->width),
                                             static_cast<int>(img->height), img->channels, VIPS_FORMAT_UCHAR);
  if (!in) return fail(vips_text());
  VipsImage* out = nullptr;
  int rc = vips_thumbnail_image(in, &out, tw, "height", th, "size", VIPS_SIZE_FORCE, nullptr);
  g_object_unref(in);
  if (rc != 0) return fail(vips_text());
  void* buf = nullptr;
  std::size_t len = 0;
  rc = vips_pngsave_buffer(out, &buf, &len, nullptr);
  g_object_unref(out);
  if (rc != 0) return fail(vips_text());
  std::string png(static_cast<const char*>(buf), len);
  g_free(buf);
  return "data:image/png;base64," + base::base64_encode(png);
}

Result<std::string> server_image(const Conn& c, Client& client, const std::string& path) {
  if (blank(path)) return fail("No image");
  std::string body;
  auto o = client.send(c, "GET", path, {}, {}, {}, &body);
  if (!o.status) return fail(o.error.value_or(""));
  if (*o.status < 200 || *o.status > 299) return fail("Suwayomi returned " + status_line(*o.status) + " for " + path);
  // Looked at again after the status, because an error may come with a 2xx one and `body` must not
  // be used then.
  if (o.error) return fail(*o.error);
  std::string type;
  for (const auto& [name, value] : o.headers)
    if (name == "content-type") {
      type = value.substr(0, value.find(';'));
      while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
      for (auto& ch : type)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      break;
    }
  // The first newline ends the type in the result, so a type with blanks, control or non-ASCII
  // characters is not passed on. "Image/PNG; q=1" arrives here as "image/png"; a bare "image/" is
  // too short and takes the fallback.
  const bool image = type.starts_with("image/") && type.size() > 6 &&
                     std::all_of(type.begin(), type.end(), [](char ch) { return ch > 32 && ch < 127; });
  if (!image) {
    auto ext = ext_from_content_type(type);
    type = "image/" + (ext == "jpg" ? std::string("jpeg") : ext);
  }
  std::string out;
  out.reserve(type.size() + 1 + body.size());
  out.append(type).push_back('\n');
  out.append(body);
  return out;
}

// Takes the text from the last slash or backslash before the first ".jar" up to its end: "exists:
// /data/ext/foo.jar" gives "foo.jar". Without a separator the name starts at the beginning of the
// message, so "exists: foo.jar" is returned whole and safe_jar_name refuses it for the colon and
// space.
std::optional<std::string> jar_name_from_error(const std::string& message) {
  auto at = message.find(".jar");
  if (at == std::string::npos) return std::nullopt;
  auto end = at + 4;
  auto sep = message.find_last_of("/\\", at);
  auto start = sep == std::string::npos ? 0 : sep + 1;
  std::string name = message.substr(start, end - start);
  auto first = name.find_first_not_of(" \t\r\n\f\v");
  auto last = name.find_last_not_of(" \t\r\n\f\v");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  if (name.size() < 4 || !name.ends_with(".jar")) return std::nullopt;
  return name;
}

bool is_managed(const Conn& c) {
  std::string url = c.base_url.empty() ? "http://127.0.0.1:4567" : c.base_url;
  // The 12 is the length of "//localhost:", so only the host changes; another port or https still
  // fails the comparison below.
  if (auto at = url.find("//localhost:"); at != std::string::npos) url.replace(at, 12, "//127.0.0.1:");
  return url == "http://127.0.0.1:4567";
}

// The allowed characters include no slash or backslash, so a name joined to the folder names an
// entry directly inside it. The length and leading-dot checks rule out ".jar" itself and hidden
// files.
bool safe_jar_name(const std::string& name) {
  if (name.size() <= 4 || !name.ends_with(".jar") || name.starts_with(".")) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' ||
           ch == '_';
  });
}

Result<std::pair<bool, std::string>> install_once(const Conn& c, Client& client, const std::string& package) {
  // The package name travels as a variable, never inside the query text.
  static const std::string kQuery =
      "mutation ($id: String!) { updateExtension(input:{id:$id, patch:{install:true}}) { extension { isInstalled "
      "name } } }";
  auto answer = gql(c, client, kQuery, {{"id", package}});
  if (!answer) return fail(answer.error());
  if (answer->is_object()) {
    auto errors = answer->find("errors");
    // GraphQL reports a failed mutation inside a normal answer, so the errors are read first.
    // Their text goes into the failure, where install_source searches it for "FileAlreadyExists".
    if (errors != answer->end() && errors->is_array() && !errors->empty()) {
      auto message = v_str((*errors)[0], "message");
      const auto& first = (*errors)[0];
      bool has_text = first.is_object() && first.contains("message") && first["message"].is_string();
      return fail(has_text ? message : "Suwayomi rejected the install.");
    }
  }
  static const json::json_pointer kExt("/data/updateExtension/extension");
  // An answer without the extension object is no failure but "not installed", with an empty name.
  if (!answer->is_object() || !answer->contains(kExt)) return std::pair{false, std::string()};
  const auto& ext = (*answer)[kExt];
  bool installed = ext.is_object() && ext.contains("isInstalled") && ext["isInstalled"].is_boolean() &&
                   ext["isInstalled"].get<bool>();
  return std::pair{installed, v_str(ext, "name")};
}

Result<void> fetch_extensions(const Conn& c, Client& client) {
  static const std::string kQuery = "mutation { fetchExtensions(input: {}) { extensions { pkgName } } }";
  auto answer = gql(c, client, kQuery);
  if (!answer) return fail(answer.error());
  return {};
}

Result<InstallResult> install_source(const Conn& c, Client& client, const std::optional<std::string>& package,
                                     const std::optional<std::filesystem::path>& extensions) {
  std::string pkg = package && !blank(*package) ? *package : std::string(kDefaultPackage);
  // The server knows an extension only once it has read its stores' lists.
  // GraphQL errors here (a store that does not answer) leave the install's
  // own answer to speak; a server that cannot be reached fails at once.
  if (auto fetched = fetch_extensions(c, client); !fetched) return fail(fetched.error());
  auto first = install_once(c, client, pkg);
  // Retried only for this clash, and once. The second request is sent even when no file was
  // removed, and its answer replaces the first, so a clash that remains ends as the failure.
  if (!first && first.error().find("FileAlreadyExists") != std::string::npos) {
    auto name = jar_name_from_error(first.error());
    if (name && extensions && safe_jar_name(*name)) {
      auto target = *extensions / *name;
      struct stat st {};
      // lstat: a link is never followed, only a plain file is removed.
      if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target.c_str());
    }
    first = install_once(c, client, pkg);
  }
  if (!first) return fail(first.error());
  return InstallResult{first->first, pkg, first->second};
}

std::vector<SearchManga> search_rows(const json& answer) {
  std::vector<SearchManga> out;
  if (!answer.is_object()) return out;
  auto list = answer.find("mangaList");
  if (list == answer.end() || !list->is_array()) return out;
  for (const auto& m : *list) {
    SearchManga row{v_i64(m, "id"), v_str(m, "title"), v_str(m, "url"), v_str(m, "thumbnailUrl"), false};
    if (m.is_object() && m.contains("inLibrary") && m["inLibrary"].is_boolean()) row.in_library = m["inLibrary"];
    // manga_meta and chapter_pages build their paths from the id, so a row with 0, taken as none,
    // is dropped.
    if (row.id != 0) out.push_back(std::move(row));
  }
  return out;
}

namespace {

std::string trimmed(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

Query online_query(bool online) { return online ? Query{{"onlineFetch", "true"}} : Query{}; }

}  // namespace

Result<std::vector<SearchManga>> search(const Conn& c, Client& client, const std::string& source_id,
                                        const std::string& query) {
  auto answer = get_json(c, client, "/api/v1/source/" + path_part(source_id) + "/search",
                         {{"searchTerm", trimmed(query)}, {"pageNum", "1"}});
  if (!answer) return fail(answer.error());
  return search_rows(*answer);
}

// The author is searched through a filter, so this first reads the source's filters and then uses
// the text filter whose name contains "author". A blank author, or a source without such a filter,
// gives an empty list and not a failure.
Result<std::vector<SearchManga>> search_author(const Conn& c, Client& client, const std::string& source_id,
                                               const std::string& author) {
  auto who = trimmed(author);
  if (who.empty()) return std::vector<SearchManga>{};
  const std::string base = "/api/v1/source/" + path_part(source_id);
  auto filters = get_json(c, client, base + "/filters", {});
  if (!filters) return fail(filters.error());
  if (!filters->is_array()) return std::vector<SearchManga>{};
  static const json::json_pointer kName("/filter/name");
  std::optional<std::size_t> position;
  // The position counts all filters, not just text ones: for a header, a text filter "Title" and a
  // text filter "Author(s)" it is 2. The first match ends the loop.
  for (std::size_t i = 0; i < filters->size() && !position; ++i) {
    const auto& f = (*filters)[i];
    if (v_str(f, "type") != "Text" || !f.is_object() || !f.contains(kName) || !f[kName].is_string()) continue;
    std::string name = f[kName].get<std::string>();
    for (auto& ch : name)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (name.find("author") != std::string::npos) position = i;
  }
  if (!position) return std::vector<SearchManga>{};
  // The braces make an array holding one object; one level fewer would make an array of two pairs.
  json body = {{"searchTerm", ""}, {"filter", json::array({{{"position", *position}, {"state", who}}})}};
  auto answer = post_json(c, client, base + "/quick-search", {{"pageNum", "1"}}, body);
  if (!answer) return fail(answer.error());
  return search_rows(*answer);
}

Result<MangaMeta> manga_meta(const Conn& c, Client& client, std::int64_t manga_id, bool online) {
  auto answer = get_json(c, client, "/api/v1/manga/" + std::to_string(manga_id), online_query(online));
  if (!answer) return fail(answer.error());
  const auto& m = *answer;
  return MangaMeta{v_str(m, "title"), v_str(m, "author"), v_str(m, "artist"), v_str(m, "realUrl")};
}

std::optional<double> chapter_number(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("chapterNumber");
  if (it == entry.end()) return std::nullopt;
  double v = 0;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    std::string_view s = it->get_ref<const std::string&>();
    // from_chars takes a minus but no plus, so one plus is removed here. The minus check then
    // refuses "+-5", which would otherwise read as -5.
    if (!s.empty() && s[0] == '+') {
      s.remove_prefix(1);
      if (!s.empty() && s[0] == '-') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "10.5" gives 10.5, while "10.5a" and " 10" are refused.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // "NaN" and "inf" texts read as floats but number no chapter.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

Result<std::vector<ChapterPages>> chapter_pages(const Conn& c, Client& client, std::int64_t manga_id, bool online) {
  auto answer = get_json(c, client, "/api/v1/manga/" + std::to_string(manga_id) + "/chapters", online_query(online));
  if (!answer) return fail(answer.error());
  std::vector<ChapterPages> out;
  if (!answer->is_array()) return out;
  for (const auto& ch : *answer) {
    auto n = chapter_number(ch);
    // A chapter without a usable number is dropped; the others keep the server's order, repeated
    // numbers included.
    if (!n) continue;
    out.push_back({*n, v_i64(ch, "pageCount"), v_str(ch, "name")});
  }
  return out;
}

}  // namespace varnel::suwayomi
