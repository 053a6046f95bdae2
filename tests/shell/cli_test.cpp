// The developer command line, run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "library/reader/b64url.h"
#include "tests/tools/organize/helpers.h"

namespace {

// One finished process: its exit status, or -1 if it did not exit normally, and all it wrote to
// each stream.
struct Run {
  int status;
  std::string out;
  std::string err;
};

// Makes `s` one shell word. Nothing is special inside single quotes, so only a quote itself needs
// work: close, add an escaped quote, open again. it's becomes 'it'\''s', and an empty string
// becomes '', which still counts as an argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// `env` goes between the environment and the program: settings, or a
// wrapper command such as taskset.
Run run(const std::string& args, const std::string& env = "") {
  // The process id keeps test programs running side by side apart, while each run() of one process
  // shares the same cache and data homes.
  auto dir = std::filesystem::temp_directory_path() / ("varnel-cli-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto err_file = dir / "stderr";
  // `args` and `env` go in as written, so they can hold several words; a value with shell
  // characters must pass through quote() first. popen reads one stream only, hence the file for
  // stderr.
  std::string cmd = "env XDG_CACHE_HOME=" + (dir / "cache").string() + " XDG_DATA_HOME=" + (dir / "data").string() +
                    " " + env + " " + VARNEL_EXE + " " + args + " 2>" + err_file.string();
  Run r{};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  while (auto n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  // The pipe is read to its end first: a child blocked on a full pipe would never exit, and pclose
  // waits for that exit.
  int st = pclose(p);
  // pclose gives a wait status, not an exit status: on Linux, exit 101 arrives as 101 * 256 =
  // 25856.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  FILE* e = fopen(err_file.c_str(), "r");
  while (auto n = fread(buf.data(), 1, buf.size(), e)) r.err.append(buf.data(), n);
  fclose(e);
  return r;
}

TEST(Cli, InvokeAnswersOnStdoutWithExitStatus) {
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  // A refused command answers on stdout too, with status 1. The texts are compared whole, the
  // final newline included.
  const Case cases[] = {
      {"--invoke reader_pages '{}'", 1, "Command reader_pages not found\n"},
      {"--invoke set_close_to_tray " + quote(R"({"enabled":"yes"})"), 1,
       "invalid args `enabled` for command `set_close_to_tray`: [json.exception.type_error.302] type must be "
       "boolean, but is string\n"},
      {"--invoke set_close_to_tray " + quote(R"({"enabled":false})"), 0, "null\n"},
      {"--invoke set_close_to_tray", 1,
       "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key "
       "enabled\n"},
      {"--invoke cpu_count '{not json'", 1, "The command arguments are not valid JSON.\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  auto count = run("--invoke cpu_count");
  EXPECT_EQ(count.status, 0);
  EXPECT_GE(std::stoi(count.out), 1);
  // A process held to one CPU can run one thread at a time.
  if (std::system("command -v taskset >/dev/null 2>&1") == 0) {
    auto pinned = run("--invoke cpu_count", "taskset -c 0");
    EXPECT_EQ(pinned.out, "1\n");
  }
}

TEST(Cli, ConfigurationFailureExits101WithOneLine) {
  auto r = run("--invoke cpu_count", "VARNEL_TEST_CONFIG_FAIL=1");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Cli, FetchPrintsStatusAndHeaders) {
  // A 404 is still a completed fetch, so the program exits 0 and prints the status; an http
  // address ends with 2 instead.
  auto r = run("--fetch 'reader://localhost/?p=eA&c=0&pg=0'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "404\n");
  EXPECT_EQ(run("--fetch http://example.org/").status, 2);
}

// The program links neither the window's libraries nor libvips, libcurl,
// libavif, Tesseract or Leptonica; those load on their first call: a
// thumbnail, a model list, a page read for its text.
TEST(Cli, LinksNoWindowImageOrHttpLibraryAndLoadsThemOnUse) {
  FILE* p = popen((std::string("readelf -d ") + VARNEL_EXE).c_str(), "r");
  std::string needed;
  char line[512];
  while (fgets(line, sizeof line, p))
    if (std::string(line).find("(NEEDED)") != std::string::npos) needed += line;
  pclose(p);
  // Shows that readelf gave a real list. On empty output the checks for absent libraries below
  // would pass.
  EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
  // Functions of the libraries that load on first use go through
  // app/lazy_libs.cpp; a data symbol of theirs would link them again.
  for (const char* lib : {"libvips", "libcurl", "libavif", "libtesseract", "liblept", "libgtk", "libwebkit",
                          "libjavascriptcore", "libsoup"})
    EXPECT_EQ(needed.find(lib), std::string::npos) << lib;

  auto series = std::filesystem::temp_directory_path() / ("varnel-cli-series-" + std::to_string(::getpid()));
  std::filesystem::create_directories(series / "Chapter 1");
  std::ofstream(series / "Chapter 1" / "001.bmp", std::ios::binary) << varnel::testing::bmp(64, 96, 200, 40, 40);
  auto out = series / "thumb.jpg";
  // quote() keeps the shell from splitting the address at `&`. With -o the body goes to the file,
  // and stdout keeps the status and headers.
  auto r = run("--fetch " +
               quote("reader://localhost/?p=" + varnel::library::b64url_encode(series.string()) + "&c=0&pg=0&tp=1") +
               " -o " + out.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("200\nContent-Type: image/jpeg\n")) << r.out;
  std::ifstream f(out, std::ios::binary);
  std::string head(2, '\0');
  f.read(head.data(), 2);
  // The two bytes that open a JPEG. `head` starts as zero bytes, so a missing or empty file fails
  // here.
  EXPECT_EQ(head, "\xFF\xD8");
  std::filesystem::remove_all(series);

  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system pick a free port, read back below for the command's url. A connection
  // made before the thread runs waits in the listen queue.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket socket(io);
  // One request, answered within 30 s at the most.
  acceptor.async_accept(socket, [&](boost::system::error_code ec) {
    if (ec) return;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> req;
    boost::beast::http::read(socket, buffer, req, ec);
    boost::beast::http::response<boost::beast::http::string_body> res{boost::beast::http::status::ok, 11};
    res.set(boost::beast::http::field::content_type, "application/json");
    res.body() = R"({"data":[{"id":"tiny-model"}]})";
    res.prepare_payload();
    boost::beast::http::write(socket, res, ec);
  });
  // run_for returns early once the handler is done, as no work is left. If no connection comes, it
  // ends after 30 s and join() still returns.
  std::thread server([&] { io.run_for(std::chrono::seconds(30)); });
  auto models = run("--invoke llm_models " +
                    quote(R"({"url":"http://127.0.0.1:)" + std::to_string(acceptor.local_endpoint().port()) + "\"}"));
  server.join();
  EXPECT_EQ(models.status, 0) << models.err;
  EXPECT_EQ(models.out, "[\"tiny-model\"]\n");
}

TEST(Cli, ServePrintsItsUrlFirst) {
  // `timeout` bounds the run to 5 s, as pclose waits for the process to end.
  FILE* p = popen((std::string("timeout 5 ") + VARNEL_EXE + " --serve 2>/dev/null").c_str(), "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  std::string url(line);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_NE(url.find("/?t="), std::string::npos);
  pclose(p);
}

}  // namespace
