/*
 * Answers requests for the two custom schemes by running the installed handler on the blocking
 * pool and passing its response to the host's responder. Setters store the handlers and page
 * origins under one mutex, and each job copies its handler out before calling it. A shared
 * response carries the result from the job to the completion callback, which sends it or, on an
 * error, a bare 500. Reader answers also have their CORS header fitted to the asking origin.
 */
#include "shell/scheme.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/mutex.h"
#include "shell/log.h"
#include "shell/runtime.h"

namespace varnel {
namespace {

// The size test comes first because std::equal reads as many characters from b as a has. The casts
// matter: std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

base::Mutex g_scheme_mutex;
scheme::ReaderHandler g_reader GUARDED_BY(g_scheme_mutex);
scheme::MusicHandler g_music GUARDED_BY(g_scheme_mutex);
std::vector<std::string> g_origins GUARDED_BY(g_scheme_mutex);

SchemeResponse failed_job() {
  SchemeResponse r;
  r.status = 500;
  return r;
}

}  // namespace

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads by absolute position, so the descriptor's own file position is neither used nor moved.
// With offset 100, length 10 and a 4-byte buffer, calls read 4 bytes at 100, 4 at 104, 2 at 108,
// then return 0. Only bytes really read advance done_, so a short read is continued by the next
// call.
std::size_t FileBody::read(char* buf, std::size_t size) {
  std::uint64_t left = length_ - done_;
  if (left == 0 || size == 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
  for (;;) {
    ssize_t n = ::pread(fd_, buf, want, static_cast<off_t>(offset_ + done_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Every spelling of the name is dropped first, so one entry remains, at the end of the list. The
// removal must precede the move of name.
void SchemeResponse::set_header(std::string name, std::string value) {
  remove_header(name);
  headers.emplace_back(std::move(name), std::move(value));
}

void SchemeResponse::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

namespace scheme {

void set_reader_handler(ReaderHandler handler) {
  base::MutexLock lock(g_scheme_mutex);
  g_reader = std::move(handler);
}

void set_music_handler(MusicHandler handler) {
  base::MutexLock lock(g_scheme_mutex);
  g_music = std::move(handler);
}

void set_page_origins(std::vector<std::string> origins) {
  base::MutexLock lock(g_scheme_mutex);
  g_origins = std::move(origins);
}

std::vector<std::string> page_origins() {
  base::MutexLock lock(g_scheme_mutex);
  return g_origins;
}

SchemeResponse not_found() {
  SchemeResponse r;
  r.status = 404;
  return r;
}

std::optional<std::string> request_origin(const Headers& headers) {
  auto v = find_header(headers, "Origin");
  if (!v) return std::nullopt;
  // scope_cors may echo this value in a response header, so a line break or other control byte
  // makes the origin count as absent.
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  return v;
}

void scope_cors(SchemeResponse& response, const std::optional<std::string>& origin,
                const std::vector<std::string>& origins) {
  if (!origin) return;
  if (!response.header("Access-Control-Allow-Origin")) return;
  if (std::find(origins.begin(), origins.end(), *origin) != origins.end()) {
    response.set_header("Access-Control-Allow-Origin", *origin);
    response.set_header("Vary", "Origin");
  } else {
    response.remove_header("Access-Control-Allow-Origin");
  }
}

void handle_reader(const SchemeRequest& request, SchemeResponder responder) {
  auto uri = request.uri;
  auto origin = request_origin(request.headers);
  auto out = std::make_shared<SchemeResponse>();
  runtime::run_blocking(
      [uri = std::move(uri), origin = std::move(origin), out] {
        ReaderHandler h;
        {
          base::MutexLock lock(g_scheme_mutex);
          // The copy lets the handler run without the mutex, so a slow one holds up neither the
          // setters nor other requests.
          h = g_reader;
        }
        *out = h ? h(uri) : not_found();
        scope_cors(*out, origin, page_origins());
      },
      [out, responder = std::move(responder)](std::string err) {
        if (!err.empty()) {
          log_line("reader", err);
          responder(failed_job());
        } else {
          responder(std::move(*out));
        }
      });
}

// The whole request goes to the job, and no CORS step follows here, so the handler's headers are
// sent as it set them.
void handle_music(SchemeRequest request, SchemeResponder responder) {
  auto req = std::make_shared<SchemeRequest>(std::move(request));
  auto out = std::make_shared<SchemeResponse>();
  runtime::run_blocking(
      [req, out] {
        MusicHandler h;
        {
          base::MutexLock lock(g_scheme_mutex);
          h = g_music;
        }
        *out = h ? h(*req) : not_found();
      },
      [out, responder = std::move(responder)](std::string err) {
        if (!err.empty()) {
          log_line("music", err);
          responder(failed_job());
        } else {
          responder(std::move(*out));
        }
      });
}

}  // namespace scheme
}  // namespace varnel
