/*
 * Plays a Suwayomi server over loopback HTTP, driven by a JSON scenario. An accept thread starts a
 * worker per connection, and the worker loops in serve(): read a request, log it, check its
 * credentials, build an answer and write it. A route configured for the path is tried first; after
 * that the path is matched against the built-in API patterns. Scenario, log and counters are
 * shared by workers and callers under one mutex, which is not recursive, so helpers that lock it
 * must be called without it. Shutdown wakes the accept thread first and then the workers.
 */
#include "tests/support/fake_suwayomi.h"

#include <jpeglib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace varnel::testing {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// Turns "a%2Fb" into "a/b". A percent sign without two hex digits after it is copied as it stands,
// so "100%" stays "100%", and a plus sign is not turned into a space.
std::string percent_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Appends the high byte first, as PNG requires: 8 becomes 00 00 00 08.
void put_u32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data. `type` must
// have at least four characters, since exactly four are read.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

// Encodes a small grey gradient with `tag` in a comment, then pads it with further comments, which
// decoders skip, so the picture stays the same at any size. `tag` has to fit one JPEG segment,
// 65533 bytes at most.
std::string FakeSuwayomi::jpeg_page(const std::string& tag, std::uint64_t size) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buffer libjpeg allocates its own; `buf` and `len` are final after
  // jpeg_finish_compress, and the caller must free the buffer.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(tag.data()), static_cast<unsigned>(tag.size()));
  unsigned char row[8];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) row[x] = static_cast<unsigned char>((x + y) * 16);
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  std::free(buf);
  // Comment segments after the start marker bring it to `size`.
  std::string pad;
  // A segment costs 4 bytes (marker and length) plus n. A 200-byte image brought to 100000 gets n
  // = 65533 and then n = 34259: 200 + 65537 + 34263 = 100000. A remainder under 4 bytes cannot
  // hold a segment, so the result may end up to 3 bytes short; a size below the image's own adds
  // nothing.
  while (out.size() + pad.size() + 4 <= size) {
    std::size_t n = std::min<std::uint64_t>(65533, size - out.size() - pad.size() - 4);
    pad += "\xFF\xFE";
    // The length field counts its own two bytes, hence n + 2; with n at most 65533 it stays within
    // 16 bits.
    pad += static_cast<char>(((n + 2) >> 8) & 0xFF);
    pad += static_cast<char>((n + 2) & 0xFF);
    pad.append(n, 'x');
  }
  // The first two bytes are the start-of-image marker, which must stay in front of the padding.
  return out.substr(0, 2) + pad + out.substr(2);
}

// Builds an RGB gradient, red growing with x and green with y, and wraps it in the three chunks a
// minimal PNG needs.
std::string FakeSuwayomi::png_image(std::uint32_t width, std::uint32_t height) {
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each PNG row starts with a filter byte; 0 means the pixels are stored unfiltered.
    raw += '\0';
    for (std::uint32_t x = 0; x < width; ++x) {
      raw += static_cast<char>(x * 255 / std::max<std::uint32_t>(width, 1));
      raw += static_cast<char>(y * 255 / std::max<std::uint32_t>(height, 1));
      raw += static_cast<char>(128);
    }
  }
  // compressBound gives the worst case, so the output fits; compress then sets `zlen` to the real
  // length and the resize cuts off the rest.
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(zlen);
  std::string out = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  // Bit depth 8, colour type 2 (RGB), then default compression, filtering and no interlace. The
  // explicit length 5 is needed because the literal contains zero bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", "");
  return out;
}

// `mu` guards the fields declared below it. `port` and `ok` are set before the accept thread
// starts and do not change afterwards; `stopping` is atomic because it is read without the lock.
struct FakeSuwayomi::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  bool ok = false;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  mutable std::mutex mu;
  json scenario;
  std::vector<Logged> log;
  std::map<std::string, int> failures;  // answers 500 already given per path
  std::size_t graphql_calls = 0;
  bool extensions_fetched = false;  // until fetchExtensions, no extension is known
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> workers;
  // Descriptors of the connections being served, kept so that the destructor can shut them down
  // and end blocked reads.
  std::set<int> open;

  struct Answer {
    unsigned status = 200;
    std::string type = "application/json";
    std::string body;
    std::string location;
  };

  static Answer json_answer(const json& v) { return {200, "application/json", v.dump(), ""}; }

  // Without "auth" in the scenario everything passes. Otherwise the header must equal "Basic "
  // plus the encoded pair exactly, including the case of the scheme.
  bool authorized(const std::optional<std::string>& header) {
    std::lock_guard lock(mu);
    if (!scenario.contains("auth")) return true;
    const auto& a = scenario["auth"];
    std::string want = a.value("username", "") + ":" + a.value("password", "");
    // Base64 of `want`, by hand: the fake needs nothing of the program.
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    std::size_t i = 0;
    // Three bytes become four characters of 6 bits each: "u:p" is 75 3A 70 in hex and gives
    // "dTpw". One or two bytes left over are filled up with "==" or "=" below.
    for (; i + 2 < want.size(); i += 3) {
      unsigned v = (unsigned char)want[i] << 16 | (unsigned char)want[i + 1] << 8 | (unsigned char)want[i + 2];
      enc += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    if (want.size() - i == 1) {
      unsigned v = (unsigned char)want[i] << 16;
      enc += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (want.size() - i == 2) {
      unsigned v = (unsigned char)want[i] << 16 | (unsigned char)want[i + 1] << 8;
      enc += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return header && *header == "Basic " + enc;
  }

  // The route's own answer, after its stall and failures; none to go on.
  std::optional<Answer> route(const std::string& path) {
    json r;
    {
      // The route is copied out so that the stall below runs without the lock; holding it would
      // block the other connections and the destructor.
      std::lock_guard lock(mu);
      auto routes = scenario.value("routes", json::object());
      if (!routes.contains(path)) return std::nullopt;
      r = routes[path];
    }
    if (int ms = r.value("stall_ms", 0); ms > 0) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      // In steps, so a stop is heard, and ending on time, not up to a step late.
      for (auto now = std::chrono::steady_clock::now(); !stopping && now < until;
           now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
    }
    // With "fail_times" 4, requests one to four for this path get 500 and the fifth goes on to the
    // checks below. Being counted first, failures also precede a configured redirect or status.
    if (int n = r.value("fail_times", 0); n > 0) {
      std::lock_guard lock(mu);
      if (failures[path] < n) {
        ++failures[path];
        return Answer{500, "application/json", R"({"error":"page not loaded"})", ""};
      }
    }
    // A redirect wins over a "body" in the same route; "status" can replace the 302.
    if (r.contains("redirect")) return Answer{r.value("status", 302u), "text/plain", "", r["redirect"]};
    if (r.contains("status") || r.contains("body")) {
      Answer a;
      a.status = r.value("status", 200u);
      a.type = r.value("type", "application/json");
      // A string is sent as it is, anything else as its JSON text.
      if (r.contains("body")) a.body = r["body"].is_string() ? r["body"].get<std::string>() : r["body"].dump();
      return a;
    }
    // A route with just a stall, failures or a "type" ends here, and the normal answer follows.
    return std::nullopt;
  }

  Answer answer(const std::string& method, const std::string& target, const std::string& body) {
    const std::string path = path_of(target);
    // Has to run before the lock below, since route() takes `mu` itself.
    if (auto a = route(path)) return *a;
    std::lock_guard lock(mu);
    const json& s = scenario;
    std::smatch m;
    static const std::regex page(R"(^/api/v1/manga/(-?\d+)/chapter/(-?\d+)/page/(\d+)$)");
    static const std::regex chapter(R"(^/api/v1/manga/(-?\d+)/chapter/(-?\d+)$)");
    static const std::regex chapters(R"(^/api/v1/manga/(-?\d+)/chapters$)");
    static const std::regex manga(R"(^/api/v1/manga/(-?\d+)$)");
    static const std::regex source(R"(^/api/v1/source/([^/]+)/(search|quick-search|filters)$)");
    const json mangas = s.value("manga", json::object());
    // The chapter and page numbers are not checked against the scenario, so any number yields an
    // image.
    if (std::regex_match(path, m, page)) {
      const json p = s.value("page", json::object());
      std::string type = p.value("type", "image/jpeg");
      // A "type" in the path's route takes precedence over the general one under "page".
      if (auto routes = s.value("routes", json::object()); routes.contains(path) && routes[path].contains("type"))
        type = routes[path]["type"];
      if (type == "image/png") return {200, type, png_image(8, 8), ""};
      // The path serves as the tag, which makes the bytes differ from page to page.
      return {200, type, jpeg_page(path, p.value("size", 0ull)), ""};
    }
    if (std::regex_match(path, m, chapter)) {
      // The index is compared as JSON text: 1 matches "1" in the path, but an index stored as a
      // string keeps its quotes and does not match.
      for (const auto& ch : mangas.value(m[1].str(), json::object()).value("chapters", json::array()))
        if (ch.value("index", json()).dump() == m[2].str()) return json_answer(ch);
      return {404, "application/json", R"({"error":"no such chapter"})", ""};
    }
    if (std::regex_match(path, m, chapters)) {
      if (!mangas.contains(m[1].str())) return {404, "application/json", R"({"error":"no such manga"})", ""};
      return json_answer(mangas[m[1].str()].value("chapters", json::array()));
    }
    if (std::regex_match(path, m, manga)) {
      if (!mangas.contains(m[1].str())) return {404, "application/json", R"({"error":"no such manga"})", ""};
      // Works on a copy, so dropping the chapters and adding the id from the path leaves the
      // scenario untouched.
      json meta = mangas[m[1].str()];
      meta.erase("chapters");
      meta["id"] = std::stoll(m[1].str());
      return json_answer(meta);
    }
    if (std::regex_match(path, m, source)) {
      // Scenario keys hold the decoded id. The search words are not looked at, and an unknown
      // source gets an empty list, not a 404.
      const std::string id = percent_decoded(m[1].str());
      if (m[2] == "filters") return json_answer(s.value("filters", json::object()).value(id, json::array()));
      return json_answer(
          {{"mangaList", s.value("search", json::object()).value(id, json::array())}, {"hasNextPage", false}});
    }
    if (path == "/api/v1/source/list") return json_answer(s.value("sources", json::array()));
    if (path == "/api/v1/settings/about") {
      if (!s.contains("about")) return {404, "application/json", "{}", ""};
      return json_answer(s["about"]);
    }
    if (path == "/api/graphql" && method == "POST") {
      // A body that is not a JSON object leaves the query empty and is then handled as an install.
      json request = json::parse(body, nullptr, false);
      const std::string query = request.is_object() ? request.value("query", "") : "";
      // Null stands for "no list given", which later lets any package install once a fetch was
      // made.
      json available = s.value("extensions", json(nullptr));
      // Like the real server: the stores' lists are read only when asked,
      // and until then no extension is known.
      if (query.find("fetchExtensions") != std::string::npos) {
        extensions_fetched = true;
        json list = json::array();
        for (const auto& pkg : available.is_array() ? available : json::array()) list.push_back({{"pkgName", pkg}});
        return json_answer({{"data", {{"fetchExtensions", {{"extensions", list}}}}}});
      }
      const json answers = s.value("graphql", json::array());
      // A fetch returns above and does not use up a scripted answer. With two answers, successive
      // installs get the first, the second and then the second again.
      std::size_t i = graphql_calls++;
      if (answers.empty()) {
        std::string id = request.is_object() ? request.value("variables", json::object()).value("id", "") : "";
        // Without scripted answers an install succeeds if a fetch came before it and the package
        // is listed, or no list was given.
        const bool known = extensions_fetched && (!available.is_array() || std::find(available.begin(), available.end(),
                                                                                     json(id)) != available.end());
        if (!known)
          return json_answer({{"errors",
                               {{{"message", "Exception while fetching data (/updateExtension) : List is empty."},
                                 {"locations", {{{"line", 1}, {"column", 12}}}},
                                 {"path", {"updateExtension"}},
                                 {"extensions", {{"classification", "DataFetchingException"}}}}}},
                              {"data", nullptr}});
        return json_answer({{"data", {{"updateExtension", {{"extension", {{"isInstalled", true}, {"name", id}}}}}}}});
      }
      return json_answer(answers[std::min(i, answers.size() - 1)]);
    }
    if (s.contains("icons") && s["icons"].contains(path)) {
      const auto& wh = s["icons"][path];
      return {200, "image/png", png_image(wh[0], wh[1]), ""};
    }
    return {404, "application/json", R"({"error":"not found"})", ""};
  }

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    // Takes the descriptor out of `open` on any way out of serve(). As a local it is destroyed
    // before the `socket` parameter closes, so the destructor cannot shut down a number that the
    // system has already reused.
    struct Leave {
      Impl* s;
      int fd;
      ~Leave() {
        std::lock_guard lock(s->mu);
        s->open.erase(fd);
      }
    } leave{this, fd};
    boost::system::error_code ec;
    // Lives across requests because a read may already take in the start of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      const std::string target(req.target());
      const std::string method(req.method_string());
      http::response<http::string_body> res{http::status::ok, req.version()};
      // Answered before logging and before the credential check, so looking at the log neither
      // changes it nor needs a password.
      if (target.starts_with("/__fake/requests")) {
        json out = json::array();
        {
          std::lock_guard lock(mu);
          for (const auto& l : log)
            out.push_back({{"method", l.method},
                           {"target", l.target},
                           {"authorization", l.authorization ? json(*l.authorization) : json(nullptr)},
                           {"body", l.body}});
        }
        res.set(http::field::content_type, "application/json");
        res.body() = json{{"requests", out}}.dump();
      } else {
        std::optional<std::string> auth;
        if (auto it = req.find(http::field::authorization); it != req.end()) auth = std::string(it->value());
        {
          // Logged before it is answered, so refused and still stalled requests show up as well.
          // The block ends the lock before authorized() and answer() take it again.
          std::lock_guard lock(mu);
          log.push_back({method, target, req.body(), auth});
        }
        Answer a =
            authorized(auth) ? answer(method, target, req.body()) : Answer{401, "text/plain", "Unauthorized", ""};
        res.result(static_cast<http::status>(a.status));
        if (a.status != 204 && !a.type.empty()) res.set(http::field::content_type, a.type);
        if (!a.location.empty()) res.set(http::field::location, a.location);
        res.body() = std::move(a.body);
      }
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the finished body, so it must come after the body is in place;
      // the client needs it to find the end on a kept connection.
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

// Port 0 lets the system choose, so the real port is read back after binding. On failure `ok`
// stays false and no thread is started.
FakeSuwayomi::FakeSuwayomi(json scenario) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.scenario = std::move(scenario);
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(at.protocol(), ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(64, ec);
  if (ec) return;
  s.port = s.acceptor.local_endpoint().port();
  s.ok = true;
  s.accept_thread = std::thread([&s] {
    for (;;) {
      boost::system::error_code aec;
      tcp::socket socket(s.io);
      s.acceptor.accept(socket, aec);
      // Checked before the error and before a worker is made, because the connection that wakes
      // accept() during shutdown must not be served.
      if (s.stopping) return;
      if (aec) continue;
      // Held while both lists change, and the descriptor is noted before the socket moves into its
      // worker.
      std::lock_guard lock(s.mu);
      s.open.insert(socket.native_handle());
      s.workers.emplace_back([&s, sock = std::move(socket)]() mutable { s.serve(std::move(sock)); });
    }
  });
}

// Joining the accept thread first ensures that no new worker appears while the others are being
// ended.
FakeSuwayomi::~FakeSuwayomi() {
  Impl& s = *impl_;
  s.stopping = true;
  if (s.accept_thread.joinable()) {
    boost::system::error_code ec;
    tcp::socket poke(s.io);
    // accept() blocks, so a throwaway connection makes it return and see `stopping`.
    poke.connect({asio::ip::make_address("127.0.0.1"), s.port}, ec);
    s.accept_thread.join();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    // Makes a worker's blocked read or write fail, so its loop ends; a stalled one notices
    // `stopping` instead.
    for (int fd : s.open) ::shutdown(fd, SHUT_RDWR);
    workers.swap(s.workers);
  }
  // Joined without the lock, since a leaving worker needs `mu` to remove its descriptor and would
  // otherwise wait forever.
  for (auto& w : workers) w.join();
}

bool FakeSuwayomi::ok() const { return impl_->ok; }
std::uint16_t FakeSuwayomi::port() const { return impl_->port; }
std::string FakeSuwayomi::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<FakeSuwayomi::Logged> FakeSuwayomi::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// Compares paths as they were sent, so percent escapes in `path` must be written the same way.
std::size_t FakeSuwayomi::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& l : impl_->log) n += path_of(l.target) == path;
  return n;
}

// Forgets what has happened but keeps the scenario and the open connections. Failures, scripted
// answers and the extension fetch start over.
void FakeSuwayomi::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->failures.clear();
  impl_->graphql_calls = 0;
  impl_->extensions_fetched = false;
}

// Keeps the log and counters: a path that has used up its failures does not fail again under the
// new scenario until reset() is called, unless "fail_times" is higher.
void FakeSuwayomi::set_scenario(json scenario) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario = std::move(scenario);
}

}  // namespace varnel::testing
