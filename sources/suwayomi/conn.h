// The Suwayomi client layer: the connection of one command call, its HTTP
// client, the three request functions and their error texts, and readers of
// loosely typed JSON members.
//
// A request goes to the base address followed by a path that begins with
// exactly one "/"; anything else, or an address whose origin is not the
// base's, is refused before a byte is sent. Basic credentials go with
// every request while either half is set, never past a redirect to
// another origin (the net room strips them there). No time limits: a
// request waits as long as the connection does, unless `cancel` is raised.
//
// Blocking; a Client is used by one thread at a time. Nothing is shared
// between clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "shell/args.h"
#include "shell/result.h"

namespace varnel::suwayomi {

struct Conn {
  Conn(std::string_view base, std::string_view user, std::string pass);
  std::string base_url;  // trimmed, trailing "/" removed
  std::string username;  // trimmed
  std::string password;  // as given
};

using Query = std::vector<std::pair<std::string, std::string>>;

// One call's HTTP client (user agent "Varnel-Desktop", 10 redirects).
class Client {
 public:
  Client();
  // When set, raising the flag aborts the request in flight.
  void set_cancel(const std::atomic<bool>* flag) { cancel_ = flag; }

  struct Outcome {
    std::optional<long> status;        // none: no answer at all
    net::Headers headers;              // of the answer, names lower-cased
    std::string body;                  // read only for a 2xx status
    std::optional<std::string> error;  // transport or read failure
  };
  // Sends `method` to base + path (+ "?" + query); the body is read only
  // when the status is 2xx, into `into` when given (its capacity is kept,
  // so a run of pages reuses one buffer) instead of Outcome::body.
  Outcome send(const Conn& c, const std::string& method, const std::string& path, const Query& query,
               std::string body = {}, std::string content_type = {}, std::string* into = nullptr);

 private:
  std::optional<net::HttpClient> http_;
  std::string build_error_;
  const std::atomic<bool>* cancel_ = nullptr;
};

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_line(long code);

Result<json> get_json(const Conn& c, Client& client, const std::string& path, const Query& query);
// The body and the file extension its Content-Type names.
Result<std::pair<std::string, std::string>> get_bytes(const Conn& c, Client& client, const std::string& path);
// The same with the body read into `body`; the extension.
Result<std::string> get_bytes_into(const Conn& c, Client& client, const std::string& path, std::string& body);
// POST {"query": …, "variables": …} to /api/graphql.
Result<json> gql(const Conn& c, Client& client, const std::string& query, const json& variables = json::object());
// POST of a JSON body, with get_json's messages.
Result<json> post_json(const Conn& c, Client& client, const std::string& path, const Query& query, const json& body);

// A member as an id text: a number's JSON text, a string's content, else "".
std::string v_id(const json& obj, std::string_view key);
// A member as a signed 64-bit integer (a JSON integer or a decimal text
// with one optional sign); 0 for anything else or out of range.
std::int64_t v_i64(const json& obj, std::string_view key);
// The member when it is a string, else "".
std::string v_str(const json& obj, std::string_view key);

// "png", "webp", "avif" or "gif" when the lower-cased type contains it (in
// that order), else "jpg".
std::string ext_from_content_type(std::string_view content_type);

// A path placeholder percent-encoded (unreserved characters kept).
std::string path_part(std::string_view s);

}  // namespace varnel::suwayomi
