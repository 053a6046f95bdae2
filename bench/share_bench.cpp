// Varnel Share beside reference tools, in one run:
// - 500 sequential TLS handshakes, each with one hello, through the TLS
//   port, beside `openssl s_server -www` with the same certificate, in
//   interleaved rounds;
// - discovery time (A starts → listed on B, median of 20) beside
//   `avahi-publish -s` → `avahi-browse -rt` on the same namespace pair
//   (needs root; skipped otherwise).
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "bench/bench_spawn.h"
#include "share/service.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Measures TLS exchanges and service discovery against outside tools and reports the results as
// counters. For TLS, one generated identity serves both the in-process service and a spawned
// openssl server, and the same client loop times each in turn, so certificate and client cost are
// equal on both sides. For discovery, a script does the measuring and the benchmark only reads the
// medians from its output. Each benchmark runs for a single iteration, since the repeats happen
// inside it.
constexpr int kHandshakes = 500;

// Generated on the first call and kept for the life of the process, so the service and the PEM
// files written for openssl carry the same key and certificate.
const varnel::share::Identity& identity() {
  static const auto id = varnel::share::generate_identity().value();
  return id;
}

// One TLS connection: handshake, one request, read to the end.
void one_exchange(asio::io_context& io, asio::ssl::context& ctx, std::uint16_t port, const std::string& request) {
  // A fresh stream with no saved session means a full handshake each time, even though the context
  // is shared.
  asio::ssl::stream<tcp::socket> s(io, ctx);
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  // Sends small writes at once instead of letting them wait for earlier data to be acknowledged.
  s.next_layer().set_option(tcp::no_delay(true));
  s.handshake(asio::ssl::stream_base::client);
  asio::write(s, asio::buffer(request));
  char buf[8192];
  // Any error ends the read loop, including a peer that closes without a TLS shutdown, so only an
  // answer with no bytes at all counts as a failure. The request must therefore make the server
  // close the connection, or the loop would keep waiting.
  boost::system::error_code ec;
  std::size_t total = 0;
  while (!ec) total += s.read_some(asio::buffer(buf), ec);
  if (total == 0) throw std::runtime_error("empty answer");
}

// `kHandshakes` exchanges in a row; milliseconds per exchange.
double time_handshakes(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // The clock starts after the context is set up, so only the exchanges count: 1.5 s for 500 of
  // them gives 3 ms each. A failed exchange throws out to the caller.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kHandshakes; ++i) one_exchange(io, ctx, port, request);
  return varnel::bench::seconds_since(t0) * 1000 / kHandshakes;
}

std::string pem(const std::string& der, bool key) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  BIO* bio = BIO_new(BIO_s_mem());
  if (key) {
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio, p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
  } else {
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    PEM_write_bio_X509(bio, x);
    X509_free(x);
  }
  char* data = nullptr;
  // The pointer returned here belongs to the BIO, so the text is copied before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The TLS port and `openssl s_server -www` with the same certificate take
// turns (VARNEL_BENCH_ROUNDS rounds, default 5), so both see the same
// machine; the medians, their ratio and the load around the rounds.
void BM_TlsHelloHandshakesBesideOpensslServer(benchmark::State& state) {
  varnel::share::StartOptions o;
  o.device_id = "0123456789abcdef";
  o.identity = identity();
  // Both ports are requested as 0, and the TLS port actually in use is read back from the running
  // service; a 0 there means there is nothing to measure.
  o.http_port = 0;
  o.tls_port = 0;
  o.responder = nullptr;
  auto run = varnel::share::start(std::move(o));
  if (!run || (*run)->tls_port == 0) {
    state.SkipWithError("no TLS port");
    return;
  }
  fs::path dir = fs::temp_directory_path() / ("share1-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // openssl opens them.
  std::ofstream(dir / "cert.pem") << pem(identity().cert, false);
  std::ofstream(dir / "key.pem") << pem(identity().key, true);
  // Binding to port 0 lets the kernel choose a free port. The inner block closes the acceptor
  // again so that openssl can bind the same number.
  std::uint16_t port;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  pid_t child = varnel::bench::spawn_quiet({"openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port),
                                            "-cert", (dir / "cert.pem").string(), "-key", (dir / "key.pem").string()});
  // Waits for openssl to listen, up to 100 tries 50 ms apart, about 5 seconds of pauses. Each try
  // uses a new socket, and if none connects, the first timed exchange throws and is reported
  // below.
  for (int i = 0; i < 100; ++i) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // HTTP/1.1 keeps connections open by default, so the close header is what lets one_exchange
  // finish reading.
  const std::string hello = "GET /share/hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const int rounds = varnel::bench::rounds(5);
  for (auto _ : state) {
    // One load sample is taken before the rounds and one after each, so 5 rounds give 6.
    std::vector<double> ours, theirs, loads{varnel::bench::load_average()};
    // Exceptions stop here so that the child process, the directory and the service are still
    // cleaned up after the loop.
    try {
      for (int i = 0; i < rounds; ++i) {
        ours.push_back(time_handshakes((*run)->tls_port, hello));
        theirs.push_back(time_handshakes(port, "GET / HTTP/1.0\r\n\r\n"));
        loads.push_back(varnel::bench::load_average());
        std::fprintf(stderr, "round %d: TLS port %.2f ms, s_server %.2f ms, load %.1f\n", i + 1, ours.back(),
                     theirs.back(), loads.back());
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    double a = varnel::bench::median(ours), b = varnel::bench::median(theirs);
    state.counters["ms_per_handshake"] = a;
    state.counters["s_server_ms_per_handshake"] = b;
    // Above 1 means our port is slower: 3 ms against 2 ms gives 1.5.
    state.counters["vs_s_server"] = a / b;
    state.counters["load_min"] = *std::min_element(loads.begin(), loads.end());
    state.counters["load_max"] = *std::max_element(loads.begin(), loads.end());
  }
  // kill with -1 would signal every process it may reach, so a failed spawn must not get that far.
  // The wait reaps the child before its files are removed.
  if (child > 0) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }
  fs::remove_all(dir);
  varnel::share::stop_running(**run);
}
BENCHMARK(BM_TlsHelloHandshakesBesideOpensslServer)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DiscoveryBesideAvahiTools(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root for network namespaces");
    return;
  }
  std::string out;
  for (auto _ : state) {
    // The script's stderr is merged into the output so that its messages show up in the error text
    // when no figures are found.
    std::string cmd = std::string(SHARE_NS_SCRIPT) + " " + VARNEL_EXE + " bench 20 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  std::smatch m;
  // The pattern must match the script's summary line word for word; the two captures are the
  // medians in milliseconds.
  if (!std::regex_search(out, m, std::regex(R"(median ms: varnel ([0-9.]+) avahi-publish/browse ([0-9.]+))"))) {
    state.SkipWithError(("no figures: " + out).c_str());
    return;
  }
  double ours = std::stod(m[1]), theirs = std::stod(m[2]);
  state.counters["varnel_median_ms"] = ours;
  state.counters["avahi_median_ms"] = theirs;
  // A zero reference median reports 0 instead of dividing by it.
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DiscoveryBesideAvahiTools)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
