// A share service on 127.0.0.1 with a fake mDNS responder, for tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "share/mdns.h"
#include "share/service.h"

namespace varnel::share {

// Stands in for Avahi: records what the service asked for.
struct FakeMdns {
  // Empty until a registration succeeds; until then fullname() gives an empty string.
  std::optional<ServiceRecord> record;
  // Kept from browse() so that shutdown() can close it and a test can reach it.
  std::shared_ptr<BrowseChannel> channel;
  std::atomic<bool> unregistered{false};
  std::atomic<bool> shut{false};
  bool fail_register = false;
  std::atomic<bool> hang{false};  // registration waits until cleared
  std::atomic<bool> late_shut{false};
};

class FakeResponder : public Responder {
 public:
  explicit FakeResponder(std::shared_ptr<FakeMdns> m) : m_(std::move(m)) {}
  Result<std::string> register_service(const ServiceRecord& r) override {
    if (m_->fail_register) return fail("Local name collision");
    while (m_->hang) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stored only after the failure check and the wait, so a record here means that registration
    // got through.
    m_->record = r;
    return full_name_of(r.instance);
  }
  std::string fullname() override { return m_->record ? full_name_of(m_->record->instance) : ""; }
  Result<void> browse(std::shared_ptr<BrowseChannel> c) override {
    m_->channel = std::move(c);
    return {};
  }
  void unregister() override { m_->unregistered = true; }
  void shutdown() override {
    m_->shut = true;
    m_->late_shut = true;
    if (m_->channel) m_->channel->close();
  }

 private:
  std::shared_ptr<FakeMdns> m_;
};

// The lambda shares ownership of m, so a test can still read what was recorded after the service
// has dropped its responder. Calling the factory again gives a new responder over the same state.
inline ResponderFactory fake(std::shared_ptr<FakeMdns> m) {
  return [m]() -> Result<std::unique_ptr<Responder>> { return std::unique_ptr<Responder>(new FakeResponder(m)); };
}

// Starts a service on construction and stops it on destruction. The emitter captures this, so the
// object must stay in place. The destructor's body stops the service while mu and the event lists
// still exist; run is declared first and is therefore destroyed after them.
struct Service {
  std::unique_ptr<Running> run;
  std::shared_ptr<FakeMdns> mdns = std::make_shared<FakeMdns>();
  base::Mutex mu;
  std::vector<std::string> events GUARDED_BY(mu);
  std::vector<std::pair<std::string, json>> payloads GUARDED_BY(mu);

  // The payloads of the events called `name` so far.
  std::vector<json> events_named(const std::string& name) {
    // The lock covers the copying only; the caller gets its own vector and can inspect it while
    // more events arrive.
    base::MutexLock lock(mu);
    std::vector<json> out;
    for (const auto& [n, p] : payloads)
      if (n == name) out.push_back(p);
    return out;
  }

  explicit Service(std::optional<Identity> identity = std::nullopt, std::uint16_t http_port = 0,
                   std::uint16_t tls_port = 0, std::string device_id = "0123456789abcdef",
                   std::vector<std::string> roots = {}) {
    StartOptions o;
    o.name = "Test";
    o.device_id = std::move(device_id);
    o.roots = std::move(roots);
    o.identity = std::move(identity);
    o.http_port = http_port;
    o.tls_port = tls_port;
    o.responder = fake(mdns);
    o.emitter = [this](const std::string& name, const json& payload) {
      // Both lists grow under one lock, so entry i of events and entry i of payloads belong to the
      // same event.
      base::MutexLock lock(mu);
      events.push_back(name);
      payloads.emplace_back(name, payload);
    };
    auto r = start(std::move(o));
    // A failed start marks the test as failed but doesn't end it; run then stays null.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) run = std::move(r).value();
  }
  ~Service() {
    if (run) stop_running(*run);
  }
};

}  // namespace varnel::share
