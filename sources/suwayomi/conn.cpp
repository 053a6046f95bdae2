/*
 * Cleans up the server address, sends requests to it and reduces each answer to JSON, image bytes
 * or an error text. All request functions go through Client::send, which refuses a path that would
 * leave the server and reports the status and the transport error separately in an Outcome.
 * json_answer and get_bytes_into read that Outcome in a fixed order: no status means no usable
 * answer, then comes a status outside 2xx, and an error beside a 2xx status means that the body
 * failed. The JSON readers at the end answer an empty text or 0 for an unfit member, so a caller
 * cannot tell these from a real empty value.
 */
#include "sources/suwayomi/conn.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/base64.h"

namespace varnel::suwayomi {

namespace {

// A fixed ASCII set, independent of the locale; the bytes of a multi-byte UTF-8 character do not
// count as space.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// The result points into the caller's text and must not outlive it. A text of spaces alone gives
// an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, so UTF-8 sequences come through whole.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// "scheme://authority" lower-cased, or "" when the text has no scheme.
std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return lower(url.substr(0, end));
}

// A path that stays on the server: one leading "/", not two.
bool plain_path(std::string_view path) { return !path.empty() && path[0] == '/' && path.substr(0, 2) != "//"; }

bool visible_ascii(std::string_view s) {
  for (unsigned char ch : s)
    if (!(ch == '\t' || (ch >= 32 && ch <= 126))) return false;
  return true;
}

}  // namespace

Conn::Conn(std::string_view base, std::string_view user, std::string pass)
    : username(trim(user)), password(std::move(pass)) {
  base = trim(base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  base_url = std::string(base);
}

Client::Client() {
  net::ClientOptions o;
  o.user_agent = "Varnel-Desktop";
  o.connect = std::chrono::milliseconds(0);
  o.total = std::chrono::milliseconds(0);
  o.stall = std::chrono::milliseconds(0);
  o.redirects = net::Redirects::Any;
  // The error text in send repeats this number, so the two have to change together.
  o.max_redirects = 10;
  auto made = net::http_client(o);
  // Construction does not report a failure itself. A second try uses default options without a
  // user agent; if that fails too, http_ stays empty and each send answers with build_error_.
  if (!made) {
    net::ClientOptions plain;
    plain.user_agent.clear();
    made = net::http_client(plain);
  }
  if (made)
    http_.emplace(std::move(made).value());
  else
    build_error_ = made.error();
}

Client::Outcome Client::send(const Conn& c, const std::string& method, const std::string& path, const Query& query,
                             std::string body, std::string content_type, std::string* into) {
  Outcome out;
  if (!http_) {
    out.error = build_error_;
    return out;
  }
  std::string url = c.base_url + path;
  if (!plain_path(path) || origin_of(url) != origin_of(c.base_url)) {
    out.error = "the path " + path + " does not stay on the server's address";
    return out;
  }
  // Names and values are encoded before the separators are added. {"onlineFetch", "true"} becomes
  // "?onlineFetch=true", and an empty query adds no "?".
  if (!query.empty()) {
    url += '?';
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (i) url += '&';
      url += net::form_encode(query[i].first) + "=" + net::form_encode(query[i].second);
    }
  }
  net::ClientRequest req;
  req.method = method;
  req.url = std::move(url);
  // One half is enough: user "ann" without a password sends the encoded form of "ann:".
  if (!c.username.empty() || !c.password.empty())
    req.headers.emplace_back("Authorization", "Basic " + base::base64_encode(c.username + ":" + c.password));
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", std::move(content_type));
  // No "Expect: 100-continue" wait before a body.
  if (method != "GET") req.headers.emplace_back("Expect", "");
  req.body = std::move(body);
  req.cancel = cancel_;
  // Pictures (pages, covers, icons) come into `into`; everything else is JSON.
  req.cap = into ? net::kPictureCap : net::kJsonCap;
  bool redirect_left = false;
  // Runs before the body arrives, and its answer decides whether the body is read. The callbacks
  // refer to locals of this function, which is sound only because http_->send blocks until the
  // request is over.
  req.on_head = [&](const net::Reply& head) {
    out.status = head.status;
    out.headers = head.headers;
    // The client hands back the hop past its redirect limit as it is.
    redirect_left = head.status >= 300 && head.status <= 399 && !head.header("location").empty();
    const bool ok = head.status >= 200 && head.status <= 299;
    if (ok && into) {
      // The length is just a hint for the reservation. An absent or unreadable one parses to 0 and
      // reserves nothing, and one of 1073741824 bytes or more is ignored, so a header alone cannot
      // claim a huge buffer.
      auto length = std::strtoull(head.header("content-length").c_str(), nullptr, 10);
      if (length > 0 && length < (1ull << 30)) into->reserve(length);
    }
    return ok;
  };
  if (into) {
    // Emptied before the request goes out, so that after a failure no bytes of an earlier page are
    // taken for this one.
    into->clear();
    req.on_chunk = [into](std::string_view chunk) {
      net::hold(*into, chunk, net::kPictureCap);
      return true;
    };
  }
  auto r = http_->send(req);
  // Dropping the status makes json_answer say that the server could not be reached instead of
  // naming a 3xx code.
  if (redirect_left) {
    out.status.reset();
    out.error = "Maximum (10) redirects followed";
    return out;
  }
  if (auto* e = std::get_if<net::Error>(&r)) {
    // The swap gives the memory back; clear() would keep the oversized capacity.
    if (into && e->kind == net::FailureKind::TooLarge) std::string().swap(*into);
    // When on_head turns a body down, the client may report that as an error. A 404 therefore
    // keeps its status alone, while a 200 that breaks off keeps both status and error.
    bool refused_body = out.status && !(*out.status >= 200 && *out.status <= 299);
    if (!refused_body) out.error = e->message;
    return out;
  }
  auto& resp = std::get<net::Reply>(r);
  out.status = resp.status;
  out.headers = std::move(resp.headers);
  out.body = std::move(resp.body);
  return out;
}

std::string status_line(long code) {
  auto phrase = net::reason_phrase(code);
  return std::to_string(code) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

namespace {

bool ok_status(const Client::Outcome& o) { return o.status && *o.status >= 200 && *o.status <= 299; }

// `graphql` changes the wording only. An empty body with a 2xx status is not valid JSON and ends
// as a "Bad Suwayomi response" too.
Result<json> json_answer(Client::Outcome o, const std::string& path, bool graphql) {
  if (!o.status) return fail("Could not reach Suwayomi: " + o.error.value_or(""));
  if (!ok_status(o))
    return fail("Suwayomi returned " + status_line(*o.status) + " for " + (graphql ? "/api/graphql" : path));
  auto bad = [&](const std::string& why) {
    return fail(graphql ? "Bad Suwayomi response: " + why : "Bad Suwayomi response for " + path + ": " + why);
  };
  if (o.error) return bad(*o.error);
  try {
    return json::parse(o.body);
  } catch (const json::exception& e) {
    return bad(e.what());
  }
}

}  // namespace

Result<json> get_json(const Conn& c, Client& client, const std::string& path, const Query& query) {
  return json_answer(client.send(c, "GET", path, query), path, false);
}

Result<json> post_json(const Conn& c, Client& client, const std::string& path, const Query& query, const json& body) {
  return json_answer(client.send(c, "POST", path, query, body.dump(), "application/json"), path, false);
}

// GraphQL reports query errors inside the body, which can come with status 200. Such an answer
// counts as a success here, so the caller has to look for "errors" itself.
Result<json> gql(const Conn& c, Client& client, const std::string& query, const json& variables) {
  json body = {{"query", query}};
  if (!variables.empty()) body["variables"] = variables;
  return json_answer(client.send(c, "POST", "/api/graphql", {}, body.dump(), "application/json"), "/api/graphql", true);
}

Result<std::string> get_bytes_into(const Conn& c, Client& client, const std::string& path, std::string& body) {
  auto o = client.send(c, "GET", path, {}, {}, {}, &body);
  if (!o.status) return fail(o.error.value_or(""));
  if (!ok_status(o)) return fail("Suwayomi returned " + status_line(*o.status) + " for " + path);
  if (o.error) return fail(*o.error);
  std::string type;
  bool has_type = false;
  for (const auto& [name, value] : o.headers)
    if (lower(name) == "content-type") {
      type = value;
      has_type = true;
      break;
    }
  // The extension follows what the server claims, not what the bytes are; page_with_retry checks
  // the bytes on its own.
  return has_type && visible_ascii(type) ? ext_from_content_type(type) : std::string("jpg");
}

Result<std::pair<std::string, std::string>> get_bytes(const Conn& c, Client& client, const std::string& path) {
  std::string body;
  auto ext = get_bytes_into(c, client, path, body);
  if (!ext) return fail(ext.error());
  return std::pair{std::move(body), std::move(*ext)};
}

std::string v_id(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  // The number 7 and the text "7" give the same id.
  if (it->is_number()) return it->dump();
  if (it->is_string()) return it->get<std::string>();
  return {};
}

std::int64_t v_i64(const json& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  // Has to come before the is_number_integer test, which is true for unsigned values as well and
  // would let a too large one wrap.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (!it->is_string()) return 0;
  const auto& s = it->get_ref<const std::string&>();
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Just one sign is allowed: without this test "+-5" would lose its "+" and be read as -5.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return 0;
  // Read with the sign so that the smallest value fits.
  std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first foreign character without an error, so the end is compared as
  // well: "12a" answers 0, not 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::string v_str(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string ext_from_content_type(std::string_view content_type) {
  auto t = lower(content_type);
  for (const char* ext : {"png", "webp", "avif", "gif"})
    if (t.find(ext) != std::string::npos) return ext;
  return "jpg";
}

std::string path_part(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps ch >> 4 within 0 to 15 for bytes above 127. A "/" is encoded too, so
  // the text stays one path segment: "a/b" gives "a%2Fb".
  for (unsigned char ch : s) {
    bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                ch == '.' || ch == '_' || ch == '~';
    if (keep) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace varnel::suwayomi
