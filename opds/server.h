// The catalog server's life cycle and the gate in front of its routes.
//
// start() stops a running server first, then checks the options, binds
// (port 0 means 4568; no other port is tried) and starts the accept thread,
// which gives every request a thread of its own, at most 64 at once (503
// "Server busy" beyond). stop() unblocks the request stream and joins the
// accept thread; requests being answered finish on their own threads.
// Commands call these on the main thread under OpdsServer::mu; request
// threads never take it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "opds/context.h"
#include "opds/state.h"
#include "shell/result.h"

namespace varnel::opds {

inline constexpr std::uint16_t kDefaultPort = 4568;
inline constexpr std::size_t kMaxInFlight = 64;

struct Running {
  std::shared_ptr<net::Server> server;
  std::shared_ptr<RemoteState> state;
  std::thread accept_thread;
  std::uint16_t port = 0;
  bool local = false;
  bool auth = false;
};

struct OpdsStatus {
  bool running = false;
  std::uint16_t port = 0;
  bool auth = false;
  std::vector<std::string> urls;

  // Looks the LAN address up (a UDP connect, nothing sent) unless `local`.
  static OpdsStatus of_running(std::uint16_t port, bool auth, bool local);
};
void to_json(json& j, const OpdsStatus& s);

struct StartOptions {
  std::vector<std::string> roots;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string bind;
};

Result<OpdsStatus> start(OpdsServer& state, App& app, const StartOptions& options);
OpdsStatus stop(OpdsServer& state);
OpdsStatus status(OpdsServer& state);

// Unblocks the server, joins the accept thread and drops the rest.
void stop_running(Running& running);

// The access checks (loopback Host/Origin, Basic), then the routes.
void handle_request(net::Request& req, Ctx& ctx);

// The trimmed X-Varnel-Device header cut to 60 characters; empty if none.
std::string device_name(const net::Request& req);
// "{ip}" or "{ip}|{device}".
std::string client_key(const std::string& ip, const std::string& device);
// The peer address as text, "unknown" when there is none.
std::string client_ip(const net::Request& req);
void record_activity(Slot<ClientLog>& log, const std::string& ip, const std::string& device, const std::string& label,
                     bool download);

}  // namespace varnel::opds
