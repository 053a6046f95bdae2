/*
 * Finds the machine's outward IPv4 address by letting the system route a throwaway UDP socket.
 * Each step runs only while `ec` is clear, and a failed step or a 127.x.x.x address gives none.
 */
#include "net/lan_ip.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace varnel {

std::optional<std::string> lan_ip() {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  boost::system::error_code ec;
  ip::udp::socket sock(io);
  sock.open(ip::udp::v4(), ec);
  if (!ec) sock.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  if (!ec) sock.connect(ip::udp::endpoint(ip::make_address_v4("8.8.8.8"), 80), ec);
  if (ec) return std::nullopt;
  auto local = sock.local_endpoint(ec);
  if (ec || !local.address().is_v4() || local.address().to_v4().to_bytes()[0] == 127) return std::nullopt;
  return local.address().to_string();
}

}  // namespace varnel
