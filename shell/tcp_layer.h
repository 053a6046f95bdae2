// A layer over a Beast TCP stream that the TLS and WebSocket layers above
// take for the TCP stream itself: it forwards the executor, the lowest layer
// and the WebSocket teardown, and reads and writes straight through.
// `Derived` (CRTP) replaces the reads or the writes it changes. Header-only;
// the thread rules are the TCP stream's.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <utility>

namespace varnel::net {

template <class Derived>
class TcpLayer {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using lowest_layer_type = boost::asio::ip::tcp::socket;

  template <class... Args>
  explicit TcpLayer(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  lowest_layer_type& lowest_layer() noexcept { return inner_.socket(); }
  boost::beast::tcp_stream& next_layer() noexcept { return inner_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return inner_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  // The WebSocket's closing ends the TCP stream as it would a plain one.
  friend void teardown(boost::beast::role_type role, Derived& s, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, static_cast<TcpLayer&>(s).inner_, ec);
  }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, Derived& s, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, static_cast<TcpLayer&>(s).inner_, std::forward<Handler>(handler));
  }

 protected:
  boost::beast::tcp_stream inner_;
};

}  // namespace varnel::net
