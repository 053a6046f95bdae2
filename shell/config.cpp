/*
 * Builds the application configuration and answers questions about it. The builder has to be set
 * first; create_config_on_thread then runs make_config on its own thread, waits for it and stores
 * the result, which config() returns from then on. Before that, config() yields the default
 * values. The stored copy has no lock, so it must be in place before other threads read it.
 */
#include "shell/config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/test_switches.h"
#include "shell/version.h"

namespace varnel {
namespace {

AppConfig g_config;
ConfigBuilder g_builder;

// Lives on the creating thread's stack, which is sound because that thread joins before it
// returns. An empty result means failure.
struct ThreadJob {
  std::optional<AppConfig> result;
  std::string error;
};

void* config_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // An exception leaving a thread's start function would terminate the process, so it is carried
  // back as text.
  try {
    job->result = make_config();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

void set_config_builder(ConfigBuilder builder) { g_builder = std::move(builder); }

AppConfig make_config() {
  // Test seam: lets tests see the failure path end the process.
  if (const char* f = base::test_switch(base::TestSwitch::ConfigFail); f && *f == '1')
    throw std::runtime_error("configuration failure requested by a test switch");
  AppConfig c;
  c.version = kVersion;
  // Runs after the version is set, so the builder sees it and may replace it.
  if (g_builder) g_builder(c);
  return c;
}

std::string policy_text(const AppConfig& c, const std::vector<std::string>& hashes, std::string_view extra) {
  std::string out;
  for (const auto& [name, sources] : c.csp) {
    if (!out.empty()) out += "; ";
    out += name + " " + sources;
    // A hash sha256-x turns "script-src 'self'" into "script-src 'self' 'sha256-x'", so hashes
    // come without quotes. With no script-src directive they are not added.
    if (name == "script-src")
      for (const auto& h : hashes) out += " '" + h + "'";
  }
  if (!extra.empty()) {
    if (!out.empty()) out += "; ";
    out += extra;
  }
  return out;
}

bool granted(const AppConfig& c, std::string_view window, std::string_view plugin, std::string_view cmd) {
  if (window != c.window.label) return false;
  for (const auto& g : c.grants) {
    std::string_view op(g);
    // The size test comes first and keeps the index in range: "window.close" needs 6 + 1 + 5 = 12
    // characters.
    if (op.size() == plugin.size() + 1 + cmd.size() && op.starts_with(plugin) && op[plugin.size()] == '.' &&
        op.ends_with(cmd))
      return true;
  }
  return false;
}

AppConfig create_config_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  ThreadJob job;
  pthread_t thread;
  if (pthread_create(&thread, &attr, config_thread, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "config");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error: the generated configuration failed during its creation: %s\n", job.error.c_str());
    std::fflush(stderr);
    // Skips static destructors and exit handlers.
    std::_Exit(101);
  }
  g_config = *job.result;
  return g_config;
}

const AppConfig& config() { return g_config; }

}  // namespace varnel
