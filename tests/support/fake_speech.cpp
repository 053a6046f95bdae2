/*
 * Runs a local HTTP server whose answer depends on the first segment of the request path. The
 * server thread hands a request to a handler that reads the body, records the request and then
 * sends what answer() returns. answer() splits the target into case and endpoint, asks errors()
 * for a fixed reply first, and falls back to voices() or the audio bytes. The recorded list is the
 * state that callers and handlers share, so it sits behind a mutex.
 */
#include "tests/support/fake_speech.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/http_server.h"

namespace varnel::testing {

struct FakeSpeech::Impl {
  std::string audio;
  std::shared_ptr<net::Server> server;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<Seen> seen;

  // An unmatched case falls through to a default Response; answer() sees its empty body and turns
  // it into a 404.
  net::Response voices(const std::string& kase) {
    using nlohmann::json;
    auto list = [](json voices) { return net::Response::json(200, json{{"voices", voices}}.dump()); };
    if (kase.empty() || kase == "slow") return list({"b", "a", "b"});
    if (kase == "objects")
      return list(json::parse(R"([{"id":"x","name":"y"},{"name":"z"},{"id":3,"name":"w"},7,null])"));
    if (kase == "kokoro") return list({"af_heart", "ef_dora", "ff_siwis", "alloy"});
    if (kase == "none") return list(json::array());
    if (kase == "string") return list("x");
    if (kase == "array") return net::Response::json(200, R"(["a"])");
    return {};
  }

  net::Response errors(const std::string& kase) {
    if (kase == "html") return net::Response::typed(200, "text/html", "<!doctype html><p>Not a speech server</p>");
    if (kase == "missing") return net::Response::text(404, "Not Found");
    if (kase == "boom") return net::Response::json(500, R"({"error":{"message":"boom"}})");
    if (kase == "detail") return net::Response::json(422, R"({"detail":[{"msg":"x"}]})");
    if (kase == "bad") return net::Response::json(400, R"({"error":"bad voice"})");
    return {};
  }

  // For "/kokoro/v1/audio/voices" the marker is found at 7, so the case is "kokoro" and the text
  // from 17 on is "voices". The endpoint is compared whole, so a longer name gives 404.
  net::Response answer(net::Request& req) {
    std::string target = req.url();
    auto v1 = target.find("/v1/audio/");
    if (v1 == std::string::npos) return net::Response::text(404, "Not Found");
    std::string kase = target.substr(0, v1);
    if (!kase.empty()) kase.erase(0, 1);
    if (kase == "v1") kase.clear();  // an address that kept one "/v1" of two
    if (kase == "slow") std::this_thread::sleep_for(std::chrono::seconds(7));
    // Status 200 with an empty body is how errors() says that the case is not one of its own.
    if (auto e = errors(kase); e.status != 200 || !e.body.empty()) return e;
    std::string what = target.substr(v1 + 10);
    if (what == "voices" && req.method() == "GET") {
      auto r = voices(kase);
      return r.body.empty() ? net::Response::text(404, "Not Found") : r;
    }
    if (what == "speech" && req.method() == "POST")
      return net::Response::typed(200, "audio/mpeg", kase == "empty" ? "" : audio);
    return net::Response::text(404, "Not Found");
  }
};

FakeSpeech::FakeSpeech(std::string audio, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->audio = std::move(audio);
  auto bound = net::Server::bind("127.0.0.1", port);
  if (!bound) return;
  impl_->server = *bound;
  Impl* self = impl_.get();
  // The thread holds a plain pointer to Impl, so the destructor must join it before Impl is freed.
  impl_->thread = std::thread([self] {
    net::serve(*self->server, 64, [self](net::Request& req) {
      // A body that cannot be read within 64 MiB is recorded as empty.
      Seen s{req.method(), req.url(), req.read_all(64u << 20).value_or(""),
             std::string(req.header("User-Agent").value_or(""))};
      {
        // Recording before responding lets a client that has its answer find the request in
        // seen(). The lock ends before answer(), so the 7 s case does not hold up other handlers.
        std::lock_guard lock(self->mu);
        self->seen.push_back(s);
      }
      req.respond(self->answer(req));
    });
  });
}

// unblock() has to come before join(), which waits for serve() to return. After a failed bind
// there is no thread to join.
FakeSpeech::~FakeSpeech() {
  if (impl_->server) {
    impl_->server->unblock();
    impl_->thread.join();
  }
}

bool FakeSpeech::ok() const { return impl_->server != nullptr; }
std::uint16_t FakeSpeech::port() const { return impl_->server ? impl_->server->port() : 0; }
std::string FakeSpeech::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::vector<FakeSpeech::Seen> FakeSpeech::seen() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

}  // namespace varnel::testing
