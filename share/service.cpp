/*
 * Brings a share service up in stages, takes it down again and reports its state. start() binds
 * the HTTP server, adds a TLS front when there is an identity, fills the Shared core, launches the
 * request loop and lastly advertises over mDNS, so the advertised record carries ports that are
 * already bound. The detached threads hold their own references to the server or the core, which
 * lets stop_running() drop the Running's pointers without waiting for them.
 */
#include "share/service.h"

#include <chrono>
#include <thread>

#include "base/utf8.h"
#include "share/discovery.h"
#include "share/items.h"
#include "share/routes.h"
#include "share/state.h"
#include "shell/log.h"

namespace varnel::share {

namespace {

void warn(const std::string& text) { log_line("Varnel Share", text); }

// Registration and browsing run on a thread of their own: the daemon is
// asked over D-Bus, and a daemon that does not answer must not hold the
// caller for longer than `wait`. A late answer is shut down by that thread.
Result<std::pair<std::string, std::unique_ptr<Responder>>> advertise(const ResponderFactory& factory,
                                                                     ServiceRecord record,
                                                                     const std::shared_ptr<Shared>& shared,
                                                                     std::chrono::milliseconds wait) {
  using Outcome = Result<std::pair<std::string, std::unique_ptr<Responder>>>;
  struct Handoff {
    base::Mutex mu;
    base::CondVar cv;
    std::optional<Outcome> outcome GUARDED_BY(mu);
    bool abandoned GUARDED_BY(mu) = false;
  };
  if (!factory) return fail("no responder");
  // Shared ownership is needed because the caller can return on time-out while the thread still
  // has to lock `mu` and read `abandoned`.
  auto h = std::make_shared<Handoff>();
  std::thread([h, factory, record = std::move(record), shared] {
    auto run = [&]() -> Outcome {
      auto made = factory();
      if (!made) return fail(made.error());
      auto responder = std::move(made).value();
      auto name = responder->register_service(record);
      // From here a responder exists, so each failure shuts it down before the error is handed
      // back.
      if (!name) {
        responder->shutdown();
        return fail(name.error());
      }
      auto channel = std::make_shared<BrowseChannel>();
      if (auto b = responder->browse(channel); !b) {
        responder->shutdown();
        return fail(b.error());
      }
      std::thread([shared, channel] { discovery_loop(shared, channel); }).detach();
      return std::pair{std::move(name).value(), std::move(responder)};
    };
    Outcome outcome = run();
    base::MutexLock lock(h->mu);
    // `abandoned` and `outcome` change under one mutex, so a responder is either handed to the
    // caller or shut down here, never both.
    if (h->abandoned) {
      if (outcome) outcome->second->shutdown();
      return;
    }
    h->outcome.emplace(std::move(outcome));
    h->cv.notify_all();
  }).detach();
  base::MutexLock lock(h->mu);
  // The deadline is fixed once, so early wake-ups don't extend the wait: with 3000 ms, a wake-up
  // after 1000 ms leaves 2000 ms.
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!h->outcome) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero() || !h->cv.wait_for(lock, left)) {
      // The outcome may have been stored just as the wait ran out; it is then still taken rather
      // than abandoned.
      if (h->outcome) break;
      h->abandoned = true;
      return fail("the mDNS daemon did not answer");
    }
  }
  return std::move(*h->outcome);
}

}  // namespace

std::string device_name(std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return computer_name();
  return std::string(base::utf8_prefix_chars(trimmed, 60));
}

Result<std::unique_ptr<Running>> start(StartOptions o) {
  Device device;
  device.id = o.device_id;
  device.name = device_name(o.name);
  device.platform = std::string(kPlatform);
  device.version = std::string(kAppVersion);

  // Both ports face the network: one address holds at most a share of the
  // connections.
  net::Limits limits;
  limits.per_address = net::kConnectionsPerAddress;
  auto server = net::Server::bind("0.0.0.0", o.http_port, limits);
  // If the wanted port can't be bound, port 0 lets the system choose one, which is why the port is
  // read back from the server below.
  if (!server) server = net::Server::bind("0.0.0.0", 0, limits);
  if (!server) {
    warn("bind failed: " + server.error());
    return fail(std::string(kStartFailed));
  }
  auto run = std::make_unique<Running>();
  run->server = std::move(server).value();
  run->port = run->server->port();

  if (o.identity) {
    // The TLS port and fingerprint must be in `device` before it is copied into the core, since
    // request threads read that copy without a lock. On failure both stay unset and the service
    // runs on HTTP alone.
    auto front = net::TlsFront::start(o.identity->cert, o.identity->key, run->server, o.tls_port);
    if (front) {
      run->tls_stop = front->front;
      run->tls_port = front->port;
      device.tls = front->port;
      device.fp = o.identity->fingerprint;
    } else {
      warn("TLS unavailable: " + front.error());
    }
  }

  auto shared = std::make_shared<Shared>();
  shared->device = device;
  shared->emitter = std::move(o.emitter);
  shared->roots.with([&](auto& r) { r = std::move(o.roots); });
  if (o.data_dir) shared->known = std::make_shared<KnownDevices>(*o.data_dir);
  run->shared = shared;

  // The request loop: each request on a thread of its own, at most 32.
  std::thread([server = run->server, shared] {
    net::serve(*server, kMaxInHandling, [shared](net::Request& req) { handle_request(req, shared); });
  }).detach();

  // A failure here leaves `mdns` null, which status_of() reports as discovery being off; the start
  // itself still succeeds.
  if (auto a = advertise(o.responder, service_record(device, run->port, lan_ip()), shared, o.mdns_wait); !a) {
    warn("mDNS unavailable: " + a.error());
  } else {
    run->fullname = a->first;
    run->mdns = std::move(a->second);
  }
  return run;
}

// Withdraws the advertisement first, so the service is no longer announced while its servers go
// down. Each step tests its pointer and the pointers are reset, so a second call on the same
// Running does nothing.
void stop_running(Running& run) {
  if (run.mdns) {
    if (!run.fullname.empty()) run.mdns->unregister();
    run.mdns->shutdown();
    run.mdns.reset();
  }
  if (run.server) run.server->unblock();
  if (run.tls_stop) run.tls_stop->stop();
  if (run.shared) {
    // Removes the staging of outgoing offers under the table's lock. The entries stay in the map,
    // but with `tmp` empty they no longer refer to removed files.
    run.shared->outgoing.with([](auto& outgoing) {
      for (auto& [id, o] : outgoing) {
        remove_staging(o.tmp);
        o.tmp.reset();
      }
    });
  }
  run.server.reset();
  run.shared.reset();
  run.tls_stop.reset();
  run.fullname.clear();
}

// Without a running service only the id, name and platform are filled in; the other fields keep
// their defaults.
ShareStatus status_of(const Running* run) {
  ShareStatus s;
  if (!run) {
    s.id = device_id();
    s.name = computer_name();
    s.platform = std::string(kPlatform);
    return s;
  }
  const Device& d = run->shared->device;
  s.running = true;
  s.id = d.id;
  s.name = d.name;
  s.platform = d.platform;
  s.port = run->port;
  s.tls_port = run->tls_stop ? run->tls_port : 0;
  s.fingerprint = d.fp.value_or("");
  s.discovery = run->mdns != nullptr;
  // With no LAN address the list stays empty, even though the service is running.
  if (auto ip = lan_ip()) s.urls.push_back("http://" + *ip + ":" + std::to_string(run->port) + "/share");
  return s;
}

}  // namespace varnel::share

namespace varnel {

Result<std::shared_ptr<share::Shared>> ShareState::shared() {
  base::MutexLock lock(mu);
  if (!running) return fail(std::string(share::kShareOff));
  // The caller's copy keeps the core alive even if the service is stopped right after the lock is
  // released.
  return running->shared;
}

}  // namespace varnel
