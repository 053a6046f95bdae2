// A server on 127.0.0.1 that logs the method and target of every request it
// receives, for the tests that must show what never arrived.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"

namespace varnel::testing {

class LoggedServer {
 public:
  explicit LoggedServer(net::Handler handler) {
    auto bound = net::Server::bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok());
    server_ = *bound;
    loop_ = std::thread([this, handler] {
      net::serve(*server_, 16, [this, handler](net::Request& req) {
        {
          std::lock_guard lock(mu_);
          log_.push_back(req.method() + " " + req.url());
        }
        handler(req);
      });
    });
  }
  ~LoggedServer() {
    server_->unblock();
    loop_.join();
  }
  std::uint16_t port() const { return server_->port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  std::shared_ptr<net::Server> server_;
  std::thread loop_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace varnel::testing
