/*
 * Searches YouTube for videos, reads one video's title, author and thumbnail, and serves a player
 * page from a loopback HTTP server. search and oembed both build an address on web_origin, fetch
 * it through exchange and parse the JSON; search then lets collect_videos walk the answer and
 * take_hit gather the usable entries. embed_url starts the server on its first successful call and
 * keeps the address in g_embed_url, guarded by g_embed_mu, for later callers.
 */
#include "media/youtube.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "base/mutex.h"
#include "base/test_switches.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "shell/scheme.h"

namespace varnel::youtube {
namespace {

constexpr const char* kDefaultOrigin = "https://www.youtube.com";

// One exchange on a client of its own, 10 seconds for all of it.
Result<net::Reply> exchange(const std::string& url, const std::string* post_json) {
  net::ClientOptions o;
  o.user_agent.clear();
  o.total = std::chrono::seconds(10);
  o.stall = std::chrono::milliseconds(0);
  o.redirects = net::Redirects::Any;
  o.max_redirects = 10;
  auto client = net::http_client(std::move(o));
  if (!client) return fail("The HTTP client could not be created.");
  net::ClientRequest req;
  req.url = url;
  // The pointer decides, not the text: an empty string would still be posted, while null leaves
  // the request's default method.
  if (post_json) {
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = *post_json;
  }
  // The HTTP status is not judged here; both callers test it before they parse the body.
  auto out = client->send(req);
  if (auto* e = std::get_if<net::Error>(&out)) return fail(e->message);
  return std::get<net::Reply>(std::move(out));
}

// simpleText, else runs[0].text; a simpleText that is not a string counts
// as none.
std::optional<std::string> text_of(const nlohmann::json& obj, const char* member) {
  auto it = obj.find(member);
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  const auto& t = *it;
  if (auto s = t.find("simpleText"); s != t.end()) {
    if (s->is_string()) return s->get<std::string>();
    return std::nullopt;
  }
  static const nlohmann::json::json_pointer kRun("/runs/0/text");
  // contains() is asked first because at() throws when `runs` is missing or empty.
  if (t.contains(kRun) && t.at(kRun).is_string()) return t.at(kRun).get<std::string>();
  return std::nullopt;
}

// An entry needs a string id, a length that parses and a title; lacking one of them it is dropped
// silently. The author is optional and stays empty when neither byline gives a text.
void take_hit(const nlohmann::json& h, std::vector<YouTubeResult>& out) {
  if (!h.is_object()) return;
  auto id = h.find("videoId");
  if (id == h.end() || !id->is_string()) return;
  auto length = text_of(h, "lengthText");
  if (!length) return;
  auto seconds = parse_length(*length);
  if (!seconds) return;
  auto title = text_of(h, "title");
  if (!title) return;
  YouTubeResult r;
  r.id = id->get<std::string>();
  r.title = std::move(*title);
  r.duration = *seconds;
  if (auto a = text_of(h, "ownerText"))
    r.author = std::move(*a);
  else if (auto b = text_of(h, "longBylineText"))
    r.author = std::move(*b);
  // The first entry with an id stays and later ones are dropped, which keeps the results in the
  // order they were met.
  for (const auto& have : out)
    if (have.id == r.id) return;
  out.push_back(std::move(r));
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

base::Mutex g_embed_mu;
std::optional<std::string> g_embed_url GUARDED_BY(g_embed_mu);

}  // namespace

nlohmann::ordered_json to_json(const YouTubeResult& r) {
  return {{"id", r.id}, {"title", r.title}, {"author", r.author}, {"duration", r.duration}};
}

nlohmann::ordered_json to_json(const YouTubeInfo& i) {
  return {{"title", i.title}, {"author", i.author}, {"thumbnail", i.thumbnail}};
}

// The test switch may replace the origin only with an https address or with loopback http on a
// numeric port; another value falls back to the default. Trailing slashes go first, since callers
// append paths that begin with one.
std::string web_origin() {
  const char* v = base::test_switch(base::TestSwitch::YoutubeOrigin);
  if (!v) return kDefaultOrigin;
  std::string_view s(v);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.starts_with("https://") && s.size() > 8) return std::string(s);
  constexpr std::string_view loop = "http://127.0.0.1:";
  if (s.starts_with(loop) && s.size() > loop.size() && s.size() <= loop.size() + 5 &&
      s.substr(loop.size()).find_first_not_of("0123456789") == std::string_view::npos)
    return std::string(s);
  return kDefaultOrigin;
}

// Each colon multiplies what came before by 60: "1:02:03" runs 1, 62, 3723 seconds. Pieces may
// have blanks around them and a leading '+', but an empty piece, as in "1::3", or a non-digit
// gives none.
std::optional<std::uint32_t> parse_length(std::string_view text) {
  std::uint32_t total = 0;
  std::size_t i = 0;
  while (true) {
    auto colon = text.find(':', i);
    std::string_view piece =
        trim_space(text.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i));
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so v stays small enough that the next multiplication by ten
      // cannot wrap 64 bits.
      if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    total = total * 60 + static_cast<std::uint32_t>(v);
    if (colon == std::string_view::npos) return total;
    i = colon + 1;
  }
}

// Looks for "videoRenderer" at any depth, so it does not depend on the layout around it. What lies
// inside such a member goes to take_hit and is not searched further. Arrays are walked in their
// own order, objects in the sorted key order of nlohmann::json.
void collect_videos(const nlohmann::json& v, std::vector<YouTubeResult>& out) {
  if (v.is_array()) {
    for (const auto& e : v) collect_videos(e, out);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "videoRenderer")
        take_hit(it.value(), out);
      else
        collect_videos(it.value(), out);
    }
  }
}

Result<std::vector<YouTubeResult>> search(const std::string& query) {
  nlohmann::json body = {
      {"context", {{"client", {{"clientName", "WEB"}, {"clientVersion", "2.20241120.01.00"}, {"hl", "en"}}}}},
      {"params", "EgIQAQ=="},
      {"query", query}};
  std::string text = body.dump();
  auto r = exchange(web_origin() + "/youtubei/v1/search?prettyPrint=false", &text);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) {
    return fail("YouTube answered " + net::status_text(r->status));
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(r->body);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  std::vector<YouTubeResult> out;
  collect_videos(parsed, out);
  return out;
}

Result<YouTubeInfo> oembed(const std::string& url) {
  // The address is encoded so that an '&' or '?' of its own stays inside the `url` parameter.
  auto r = exchange(web_origin() + "/oembed?url=" + net::form_encode(url) + "&format=json", nullptr);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) return fail("unavailable");
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(r->body);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  // A missing or non-string member gives an empty text, and so does an answer that is no object;
  // only broken JSON fails the call.
  auto str = [&](const char* k) {
    auto it = parsed.is_object() ? parsed.find(k) : parsed.end();
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return YouTubeInfo{str("title"), str("author_name"), str("thumbnail_url")};
}

Result<std::string> embed_url() {
  // Held through the bind and the thread start, so two first calls at once cannot start two
  // servers. A failed bind leaves g_embed_url unset, and the next call tries again.
  base::MutexLock lock(g_embed_mu);
  if (g_embed_url) return *g_embed_url;
  // Port 0 lets the system choose a free port, which s->port() reports below.
  auto server = net::Server::bind("127.0.0.1", 0);
  if (!server) return fail(server.error());
  std::shared_ptr<net::Server> s = *server;
  std::string page = embed_page(scheme::page_origins());
  // The thread is detached, and its copy of the shared pointer keeps the server alive after this
  // function returns. The page is built once, so origins that change later do not reach it.
  std::thread([s, page = std::move(page)] {
    while (auto req = s->next()) {
      std::string_view path(req->url());
      // The query is cut off before the comparison, so "/player?v=abc" gets the page too.
      path = path.substr(0, path.find('?'));
      if (path == "/player") {
        net::Response res = net::Response::typed(200, "text/html; charset=utf-8", page);
        res.headers.emplace_back("Cache-Control", "no-store");
        req->respond(std::move(res));
      } else {
        net::Response res;
        res.status = 404;
        req->respond(std::move(res));
      }
    }
  }).detach();
  g_embed_url = "http://127.0.0.1:" + std::to_string(s->port()) + "/player";
  return *g_embed_url;
}

}  // namespace varnel::youtube
