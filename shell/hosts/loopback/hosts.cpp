/*
 * Runs the program without its desktop window in three ways: one command by name, one request
 * through a custom scheme, or a loopback server. Each entry point parses its arguments, makes the
 * shared main loop the target of main-thread work, and runs that loop until a posted job quits it.
 * Bad usage returns an exit code before the loop starts; once the loop has run, the process leaves
 * through `finish` and control does not come back to the caller.
 */
#include "shell/hosts/loopback/hosts.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/test_switches.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/hosts/desktop/desktop.h"
#include "shell/hosts/loopback/loopback.h"
#include "shell/log.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace varnel::hosts {
namespace {

base::Mutex g_out_mutex;

// Text, newline and flush share one lock, so lines from several threads do not mix and a program
// reading the pipe gets each line at once.
void write_line(std::FILE* f, const std::string& line) {
  base::MutexLock lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Leaves without running static destructors: pool threads may still be
// busy with work the answer no longer needs.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Built on first use. `finish` skips its destructor, so threads still running at the end can post
// to it.
MainLoop& main_loop() {
  static MainLoop loop;
  return loop;
}

// Has to come before any work that may call runtime::post_main, since it decides where such jobs
// go.
void install_main_loop() {
  runtime::set_main_poster([](Job job) { main_loop().post(std::move(job)); });
}

}  // namespace

// Prints the result to stdout as one line of JSON, or the error text with exit code 1. Events sent
// meanwhile go to stderr, which leaves stdout to the answer.
int invoke_main(const std::vector<std::string>& all) {
  // A raw binary result goes to -o FILE; stdout then gets its length.
  std::string out_file;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "-o" && i + 1 < all.size())
      out_file = all[++i];
    else
      args.push_back(all[i]);
  }
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: varnel --invoke NAME [JSON] [-o FILE]\n", stderr);
    return 2;
  }
  const std::string& name = args[0];
  json payload = json::object();
  if (args.size() == 2) {
    // With exceptions turned off, bad text gives a discarded value to test for.
    payload = json::parse(args[1], nullptr, false);
    if (payload.is_discarded()) {
      write_line(stdout, "The command arguments are not valid JSON.");
      return 1;
    }
  }
  if (!std::getenv("VARNEL_LOG")) log_set_quiet(true);
  events::subscribe([](const std::string& event, const json& p) {
    json line = {{"event", event}, {"payload", p}};
    // The replace handler puts U+FFFD in place of invalid UTF-8, on which a plain dump would
    // throw.
    write_line(stderr, line.dump(-1, ' ', false, json::error_handler_t::replace));
  });
  install_main_loop();
  int code = 0;
  // Capturing locals by reference works because run() returns only after the reply has posted the
  // quit, and the process then ends from this same frame.
  main_loop().post([&] {
    auto reply = [&code, &out_file](Result<json> r) {
      if (r && is_raw_bytes(r.value())) {
        std::string_view bytes = bytes_of(r.value());
        if (!out_file.empty()) {
          std::ofstream f(out_file, std::ios::binary);
          f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          if (!f) {
            std::fprintf(stderr, "varnel --invoke: cannot write %s\n", out_file.c_str());
            code = 1;
          }
        }
        write_line(stdout, std::to_string(bytes.size()));
      } else if (r) {
        write_line(stdout, r.value().dump(-1, ' ', false, json::error_handler_t::replace));
      } else {
        write_line(stdout, r.error());
        code = 1;
      }
      // Posted and not called directly, because a command may answer at once, inside the job that
      // is still running, or later.
      main_loop().post([] { main_loop().quit(); });
    };
    // An unknown name gets its reply here; without one the loop would never quit.
    if (!dispatcher::handle(name, &payload, reply)) reply(fail(dispatcher::not_found_message(name)));
  });
  main_loop().run();
  finish(code);
}

// Runs the --call commands, then the request, then prints the status and headers. The body is
// written only when -o names a file.
int fetch_main(const std::vector<std::string>& args) {
  SchemeRequest req;
  std::string out_file;
  std::vector<std::pair<std::string, json>> calls;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--call" && i + 2 < args.size()) {
      json payload = json::parse(args[i + 2], nullptr, false);
      if (payload.is_discarded()) {
        std::fprintf(stderr, "varnel --fetch: the --call arguments are not valid JSON\n");
        return 2;
      }
      calls.emplace_back(args[i + 1], std::move(payload));
      i += 2;
    } else if ((args[i] == "-H" || args[i] == "--header") && i + 1 < args.size()) {
      const std::string& h = args[++i];
      // Only the first colon splits: "Range: bytes=0-99" gives the name "Range" and the value
      // "bytes=0-99", and a value may hold further colons.
      auto colon = h.find(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "varnel --fetch: a header needs the form 'Name: value'\n");
        return 2;
      }
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      req.headers.emplace_back(h.substr(0, colon), value);
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      out_file = args[++i];
    } else if (req.uri.empty()) {
      req.uri = args[i];
    } else {
      // A second address empties the first, so the scheme test below fails and prints the usage.
      req.uri.clear();
      break;
    }
  }
  bool music = req.uri.starts_with("music://");
  if (!music && !req.uri.starts_with("reader://")) {
    std::fputs("usage: varnel --fetch reader://...|music://... [-H 'Name: value']... [-o FILE] [--call NAME JSON]...\n",
               stderr);
    return 2;
  }
  if (!std::getenv("VARNEL_LOG")) log_set_quiet(true);
  // Answers as the desktop window would, cross-origin scoping included.
  scheme::set_page_origins({desktop::kPageOrigin});
  install_main_loop();
  SchemeResponse res;
  // Commands that set up what the request needs (such as the music
  // folders) run first, one after another.
  std::function<void(std::size_t)> fetch;
  // fetch(k) runs call k, whose answer posts fetch(k + 1). With two calls, fetch(0) and fetch(1)
  // run the commands and fetch(2) makes the request. Being a std::function lets the lambda refer
  // to itself.
  fetch = [&](std::size_t k) {
    if (k < calls.size()) {
      auto next = [&fetch, &calls, k](Result<json> r) {
        if (!r) {
          std::fprintf(stderr, "varnel --fetch: %s: %s\n", calls[k].first.c_str(), r.error().c_str());
          // The first failed call ends the process, so the request is not made after an incomplete
          // setup.
          finish(1);
        }
        main_loop().post([&fetch, k] { fetch(k + 1); });
      };
      if (!dispatcher::handle(calls[k].first, &calls[k].second, next))
        next(fail(dispatcher::not_found_message(calls[k].first)));
      return;
    }
    auto responder = [&res](SchemeResponse r) {
      // `res` is set on the main loop whichever thread the answer comes from, and it is read only
      // after run() has returned.
      main_loop().post([&res, r = std::move(r)]() mutable {
        res = std::move(r);
        main_loop().quit();
      });
    };
    if (music)
      scheme::handle_music(req, responder);
    else
      scheme::handle_reader(req, responder);
  };
  main_loop().post([&] { fetch(0); });
  main_loop().run();
  std::string head = std::to_string(res.status);
  for (auto& [k, v] : res.headers) head += "\n" + k + ": " + v;
  write_line(stdout, head);
  if (!out_file.empty()) {
    std::ofstream f(out_file, std::ios::binary);
    f.write(res.body.data(), static_cast<std::streamsize>(res.body.size()));
    if (res.file) {
      // Copies at most 1 << 16 = 65536 bytes at a time, so the file is not held whole in memory;
      // 150000 bytes take at least three reads. A read of 0 before `left` reaches 0 means that the
      // file was shorter than its stated length.
      std::vector<char> buf(1 << 16);
      std::uint64_t left = res.file->length();
      while (f && left > 0) {
        std::size_t n = res.file->read(buf.data(), buf.size());
        if (n == 0) break;
        f.write(buf.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
      if (left > 0) {
        std::fprintf(stderr, "varnel --fetch: the file ended early\n");
        finish(1);
      }
    }
    if (!f) {
      std::fprintf(stderr, "varnel --fetch: cannot write %s\n", out_file.c_str());
      finish(1);
    }
  }
  finish(0);
}

int serve_main(const std::vector<std::string>& args, const std::function<void()>& on_exit) {
  loopback::Options opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      opts.port = static_cast<std::uint16_t>(std::stoi(args[++i]));
    } else {
      std::fputs("usage: varnel --serve [--port N]\n", stderr);
      return 2;
    }
  }
  if (const char* t = base::test_switch(base::TestSwitch::Events); t && *t == '1') opts.test_emit = true;

  // Signals are taken by one thread so the main loop can end cleanly.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit this mask, so it is set before the server and the waiting thread are made.
  // A thread without it could take the signal with its default action and end the process before
  // the orderly stop.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  install_main_loop();
  std::unique_ptr<loopback::Server> server;
  try {
    server = std::make_unique<loopback::Server>(opts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel --serve: cannot listen on 127.0.0.1: %s\n", e.what());
    return 1;
  }
  // The port is known only after the bind, so the page origin is set here, ahead of the printed
  // address that tells a caller where to connect.
  scheme::set_page_origins({"http://127.0.0.1:" + std::to_string(server->port())});
  write_line(stdout, server->url());

  std::thread([set] {
    int sig = 0;
    // Sleeps until SIGINT or SIGTERM arrives. This is an ordinary thread and not a signal handler,
    // so it may lock and allocate when it posts the quit.
    sigwait(&set, &sig);
    main_loop().post([] { main_loop().quit(); });
  }).detach();
  main_loop().run();
  // Runs after the loop has ended but before the server is stopped.
  if (on_exit) on_exit();
  server->stop();
  finish(0);
}

}  // namespace varnel::hosts
