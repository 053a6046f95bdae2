// A tiny blocking HTTP/1.1 client for tests against 127.0.0.1.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <string>

namespace varnel::testing {

// Sends requests one after another over a single connection, opened in the constructor, and copies
// each answer into a plain HttpReply. Bytes read beyond one response stay in the buffer for the
// next, so code that reads from the socket directly must use up that buffer first. The Asio and
// Beast calls take no error code, so a failed connect, write or read throws.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : port_(port), socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  HttpReply request(boost::beast::http::verb verb, const std::string& target,
                    const std::map<std::string, std::string>& headers = {}, const std::string& body = {}) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    // Set after Host, so a caller can replace it.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Derives Content-Length from the body, so it has to follow the assignment.
    req.prepare_payload();
    req.keep_alive(true);
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default limit, which would fail large answers.
    parser.body_limit(boost::none);
    // A response to HEAD announces a length but carries no body.
    parser.skip(verb == http::verb::head);
    http::read(socket_, buffer_, parser);
    auto& res = parser.get();
    HttpReply out;
    out.status = static_cast<int>(res.result_int());
    for (auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A repeated field keeps only its last value.
      out.headers[name] = std::string(f.value());
    }
    out.body = res.body();
    return out;
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  unsigned short port_;
  // Declared before the socket, which is built from it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace varnel::testing
