/*
 * Matches the path of a request, cut clear of its query and trailing slashes, against fixed
 * addresses and hands what is left to the catalog. Posted text is capped, checked as UTF-8 and
 * parsed into a record, which is then queued in the shared state or sent to the interface as an
 * event. Answers run the other way: a slot is copied, folder paths are taken out of the reader and
 * music states, and the rest goes out as JSON. Slots are copied before slow work such as image
 * making, so none is held during it.
 */
#include "opds/routes.h"

#include <algorithm>
#include <array>

#include "library/model/names.h"
#include "library/model/volume_listing.h"
#include "opds/feeds.h"
#include "opds/server.h"
#include "opds/serving.h"
#include "opds/text.h"

namespace varnel::opds {

namespace {

using net::Request;
using net::Response;

// Queue and command bodies are small records.
constexpr std::uint64_t kMaxBody = 1 << 20;

constexpr std::array<std::string_view, 14> kReaderActions = {
    "next", "prev",     "first",        "last",      "open",       "close",       "mode",
    "book", "autoTurn", "autoTurnSecs", "direction", "fullscreen", "nextChapter", "prevChapter"};
constexpr std::array<std::string_view, 10> kMusicActions = {"play", "pause",  "toggle", "next",    "prev",
                                                            "seek", "volume", "mute",   "shuffle", "repeat"};

std::string dump(const json& j) { return j.dump(); }

// A JSON answer, or `fallback` when the value cannot be written.
void reply_json(Request& req, unsigned status, const json& body, std::string_view fallback) {
  std::string text;
  // dump throws on a string that is not valid UTF-8. The status stays as asked, and the fallback
  // keeps the shape of the normal answer, such as "[]" for a list.
  try {
    text = dump(body);
  } catch (const json::exception&) {
    text = std::string(fallback);
  }
  req.respond(Response::json(status, std::move(text)));
}

void ok(Request& req) { req.respond(Response::json(200, "{\"ok\":true}")); }

std::optional<std::string> read_text_body(Request& req) {
  auto body = req.read_all(kMaxBody);
  if (!body || !library::is_valid_utf8(*body)) return std::nullopt;
  return body;
}

// The queue routes differ only in the record type T and the adding rule. Text that does not parse
// and a record the rule refuses both get 400; a record equal to a waiting one still gets ok, since
// add returns false only for a refusal.
template <class T, class Add>
void queue_endpoint(Request& req, Ctx& ctx, Add add) {
  auto body = read_text_body(req);
  if (!body) return req.respond(Response::text(400, "bad body"));
  auto record = record_from_text<T>(*body);
  if (!record || !add(*ctx.state, std::move(*record))) return req.respond(Response::text(400, "bad request"));
  ok(req);
}

template <std::size_t N>
void command_endpoint(Request& req, Ctx& ctx, const std::array<std::string_view, N>& actions, const char* event) {
  auto body = read_text_body(req);
  if (!body) return req.respond(Response::json(400, "{\"error\":\"bad body\"}"));
  auto cmd = record_from_text<RemoteCmd>(*body);
  if (!cmd || std::find(actions.begin(), actions.end(), cmd->action) == actions.end())
    return req.respond(Response::json(400, "{\"error\":\"unknown action\"}"));
  if (cmd->action == "open" && std::string_view(event) == "remote:command") ctx.app->reveal_main();
  // A failed emit is dropped and the phone still gets ok: the answer says the command was
  // accepted, not that the interface carried it out.
  try {
    ctx.app->emit(event, json(*cmd));
  } catch (...) {
  }
  ok(req);
}

void drop_path(json& obj) {
  if (obj.is_object()) obj.erase("path");
}

void clean_music(json& obj) {
  if (!obj.is_object()) return;
  obj.erase("path");
  auto art = obj.find("art");
  // is_string has to come first, because get_ref throws on a value of another type; such art is
  // erased like a file path.
  if (art != obj.end() && !(art->is_string() && art->get_ref<const std::string&>().starts_with("https://")))
    obj.erase(art);
}

// The folder comes from a copy of the reader state, not from the request. Chapter and page come
// from c= and p=, each falling back on its own to the state: with the state at chapter 4, page 9,
// "?p=10" shows page 10 of chapter 4.
void remote_page(Request& req, Ctx& ctx) {
  auto none = [&] { req.respond(Response::text(404, "no page")); };
  auto reader = ctx.state->reader.copy();
  if (!reader || !reader->is_object()) return none();
  auto path = reader->find("path");
  if (path == reader->end() || !path->is_string()) return none();
  // Negative values are turned away, as -1 read as unsigned would become a huge index. Only the
  // signed kind can be below zero, so the unsigned test goes first.
  auto from_state = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = reader->find(key);
    if (it == reader->end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
      return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto chapter = query_number(req.url(), 'c');
  if (!chapter) chapter = from_state("chapter");
  auto page = query_number(req.url(), 'p');
  if (!page) page = from_state("page");
  if (!chapter || !page) return none();
  auto img = remote_page_image(path->get<std::string>(), *chapter, *page, 720, 1080);
  if (!img) return none();
  respond_image(req, std::move(*img), "max-age=300");
}

// i= is a position in the reader's "recent" list, counted from 0: with three entries, 0 to 2 pass
// and 3 gets 404. The cover is page 0 of chapter 0 of that entry's folder.
void remote_cover(Request& req, Ctx& ctx) {
  auto none = [&] { req.respond(Response::text(404, "no cover")); };
  auto i = query_number(req.url(), 'i');
  auto reader = ctx.state->reader.copy();
  if (!i || !reader || !reader->is_object()) return none();
  auto recent = reader->find("recent");
  if (recent == reader->end() || !recent->is_array() || *i >= recent->size()) return none();
  const json& item = (*recent)[static_cast<std::size_t>(*i)];
  if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) return none();
  auto img = remote_page_image(item["path"].get<std::string>(), 0, 0, 300, 450);
  if (!img) return none();
  respond_image(req, std::move(*img), "max-age=600");
}

// A series stays in the list with empty vols when no file name holds a number. Files numbered 2, 1
// and 2 give 1, 2, 2 after the sort and then 1, 2; std::unique drops only neighbours, so the sort
// cannot be left out.
void volumes_list(Request& req, Ctx& ctx) {
  json out = json::array();
  for (const auto& s : *ctx.series()) {
    std::vector<std::uint32_t> vols;
    for (const auto& f : library::listed_volume_files(s.dir))
      if (auto n = volume_number(f.filename().native())) vols.push_back(*n);
    std::sort(vols.begin(), vols.end());
    vols.erase(std::unique(vols.begin(), vols.end()), vols.end());
    out.push_back({{"id", s.id}, {"title", s.title}, {"vols", vols}});
  }
  reply_json(req, 200, out, "[]");
}

template <class T>
void list_endpoint(Request& req, Slot<std::vector<T>>& slot) {
  reply_json(req, 200, json(slot.copy()), "[]");
}

// The catalog: logged first, then served.
void catalog(Request& req, Ctx& ctx, const std::string& path) {
  // Pages, covers and unknown paths leave the label empty, and record_activity then keeps the
  // client's last one.
  std::string label;
  bool download = false;
  std::string_view p = path;
  if (p.starts_with("/opds/series/")) {
    label = "Browsing " + percent_decode(p.substr(13));
  } else if (p.starts_with("/opds/file/")) {
    std::string_view rest = p.substr(11);
    auto slash = rest.find('/');
    label = "Downloading " + percent_decode(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    download = true;
  } else if (p.empty() || p == "/opds" || p == "/opds/catalog") {
    label = "Browsing the library";
  }
  record_activity(ctx.state->clients, client_ip(req), device_name(req), label, download);

  // Each substr length is that of the prefix just tested and must change with it: "/opds/pse/" is
  // 10 characters. The volume part is passed on still encoded, since resolve_volume has to find
  // the slash before decoding.
  if (p.starts_with("/opds/pse/")) return serve_page(req, ctx, p.substr(10), page_param(req.url()));
  if (p.starts_with("/opds/file/")) return serve_file(req, ctx, p.substr(11));
  if (p.starts_with("/opds/vcover/")) return serve_volume_cover(req, ctx, p.substr(13));
  if (p.starts_with("/opds/cover/")) return serve_cover(req, ctx, p.substr(12));
  if (p.starts_with("/opds/series/")) return serve_series_feed(req, ctx, percent_decode(p.substr(13)));
  if (p.empty() || p == "/opds" || p == "/opds/catalog") return serve_root_feed(req, ctx);
  req.respond(Response::text(404, "Not found"));
}

}  // namespace

// "/opds/?x=1" becomes "/opds", and "/" becomes an empty string, which is why the catalog takes an
// empty path as its root.
std::string request_path(std::string_view url) {
  std::string_view p = url.substr(0, url.find_first_of("?#"));
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

std::optional<std::uint64_t> page_param(std::string_view url) {
  auto q = url.find_first_of("?#");
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find_first_of("?#"));
  while (true) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (item.starts_with("page=")) return parse_u64(item.substr(5));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Cutting at "?" as well as "&" makes the path just the first piece: "/opds/remote/page?c=2&p=5"
// splits into the path, "c=2" and "p=5", so key 'p' gives 5. The first match decides, even when
// its value is no number.
std::optional<std::uint64_t> query_number(std::string_view url, char key) {
  const char prefix[] = {key, '=', '\0'};
  while (true) {
    auto cut = url.find_first_of("?&");
    std::string_view piece = url.substr(0, cut);
    if (piece.starts_with(prefix)) return parse_u64(piece.substr(2));
    if (cut == std::string_view::npos) return std::nullopt;
    url.remove_prefix(cut + 1);
  }
}

// Looks for "vol" or "volume" at the start of a word, skips separators and reads the digits. In
// "Evolve Volume_12.cbz" the "vol" inside "evolve" is passed over because "e" stands before it;
// the next is followed by "ume" and "_", and 12 is returned. A "vol" without digits moves the
// search on, while a number above 4294967295 ends it with nothing.
std::optional<std::uint32_t> volume_number(std::string_view file_name) {
  std::string_view stem = file_name;
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  if (!library::is_valid_utf8(stem)) return std::nullopt;
  std::string name = library::ascii_lower(stem);
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t at = name.find("vol"); at != std::string::npos; at = name.find("vol", at + 1)) {
    if (at > 0 && alnum(name[at - 1])) continue;
    std::size_t i = at + 3;
    if (name.compare(i, 3, "ume") == 0) i += 3;
    while (i < name.size() && (name[i] == ' ' || name[i] == '-' || name[i] == '.' || name[i] == '_')) ++i;
    std::size_t start = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == start) continue;
    auto n = parse_u64(std::string_view(name).substr(start, i - start));
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
  }
  return std::nullopt;
}

// Works on its own copy, so the published state keeps the paths that remote_page and remote_cover
// need.
json public_reader(json reader) {
  if (!reader.is_object()) return reader;
  reader.erase("path");
  if (auto recent = reader.find("recent"); recent != reader.end() && recent->is_array())
    for (auto& item : *recent) drop_path(item);
  return reader;
}

json public_music(json music) {
  if (!music.is_object()) return music;
  clean_music(music);
  if (auto next = music.find("upNext"); next != music.end() && next->is_array())
    for (auto& item : *next) clean_music(item);
  return music;
}

void route(Request& req, Ctx& ctx) {
  std::string path = request_path(req.url());
  bool post = req.method() == "POST";
  RemoteState& s = *ctx.state;
  if (post) {
    if (path == "/opds/download") return queue_endpoint<DownloadReq>(req, ctx, add_download);
    if (path == "/opds/control") return queue_endpoint<DownloadControl>(req, ctx, handle_control_request);
    if (path == "/opds/task") return queue_endpoint<TaskReq>(req, ctx, add_task);
    // The key is built from the same two values as in record_activity, so the entry erased is this
    // client's own. Its next catalog request puts it back.
    if (path == "/opds/disconnect") {
      std::string key = client_key(client_ip(req), device_name(req));
      s.clients.with([&](ClientLog& log) { log.erase(key); });
      return ok(req);
    }
  }
  if (path == "/opds/caps")
    return req.respond(Response::json(200, R"({"features":["music","chapters","clear","volumes","rejected"]})"));
  if (path == "/opds/music") {
    if (post) return command_endpoint(req, ctx, kMusicActions, "music:command");
    auto music = s.music.copy();
    return reply_json(req, 200, {{"music", music ? public_music(std::move(*music)) : json(nullptr)}},
                      R"({"music":null})");
  }
  if (path == "/opds/volumes") return volumes_list(req, ctx);
  if (path == "/opds/remote") {
    if (post) return command_endpoint(req, ctx, kReaderActions, "remote:command");
    auto reader = s.reader.copy();
    return reply_json(req, 200, {{"reader", reader ? public_reader(std::move(*reader)) : json(nullptr)}},
                      R"({"reader":null})");
  }
  if (path == "/opds/remote/page") return remote_page(req, ctx);
  if (path == "/opds/remote/cover") return remote_cover(req, ctx);
  // Stops unknown remote addresses before the catalog would log them as client activity.
  if (path.starts_with("/opds/remote/")) return req.respond(Response::text(404, "not found"));
  if (path == "/opds/downloads") return list_endpoint(req, s.downloads);
  if (path == "/opds/tasks") return list_endpoint(req, s.task_statuses);
  if (path == "/opds/activity") return list_endpoint(req, s.activity);
  if (path == "/opds/library-meta") {
    json organizable = s.organizable.copy();
    json tools = s.tools.copy();
    return reply_json(req, 200, {{"organizable", organizable}, {"tools", tools}}, R"({"organizable":[]})");
  }
  catalog(req, ctx, path);
}

}  // namespace varnel::opds
