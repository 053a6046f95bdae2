#include "share/routes.h"

#include "share/discovery.h"
#include "share/service.h"

namespace varnel::share {
namespace {

// Reads at most `limit` bytes of the body; a longer body is cut there.
std::optional<std::string> read_limited(http_server::Request& req, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    std::size_t n = req.read_body(out.data() + got, limit - got);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

void presence(http_server::Request& req, Shared& shared) {
  auto body = read_limited(req, kPresenceBodyLimit);
  auto device = body ? read_record<Device>(*body) : std::nullopt;
  if (!device) return respond_error(req, 400, "bad device");
  auto address = client_ip(req, shared);
  touch_presence(shared, *device, address, unix_now());
  std::uint64_t inbox = 0;
  if (address)
    shared.outgoing.with([&](auto& outgoing) {
      for (const auto& [id, o] : outgoing)
        if (o.peer == device->id && o.ip == address && o.status == status::kPending) ++inbox;
    });
  respond_json(req, 200, json{{"device", shared.device}, {"inbox", inbox}});
}

}  // namespace

void respond_json(http_server::Request& req, unsigned status, const json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const std::exception&) {
    body = "{}";
  }
  req.respond(http_server::Response::json(status, std::move(body)));
}

void respond_error(http_server::Request& req, unsigned status, std::string_view message) {
  respond_json(req, status, json{{"error", message}});
}

void handle_request(http_server::Request& req, const std::shared_ptr<Shared>& shared) {
  std::string_view url = req.url();
  std::string_view path = url.substr(0, url.find('?'));
  const std::string& method = req.method();
  if (method == "GET" && (path == "/share" || path == "/share/hello")) return respond_json(req, 200, shared->device);
  if (method == "POST" && path == "/share/presence") return presence(req, *shared);
  respond_error(req, 404, "not found");
}

}  // namespace varnel::share
