#include "shell/config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/version.h"

namespace varnel {
namespace {

AppConfig g_config;

struct ThreadJob {
  std::optional<AppConfig> result;
  std::string error;
};

void* config_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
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

AppConfig make_config() {
  // Test seam: lets tests see the failure path end the process.
  if (const char* f = std::getenv("VARNEL_TEST_CONFIG_FAIL"); f && *f == '1')
    throw std::runtime_error("configuration failure requested by VARNEL_TEST_CONFIG_FAIL");
  AppConfig c;
  c.version = kVersion;
  c.csp =
      "base-uri 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost https: http: ws: wss: reader: http://reader.localhost; "
      "default-src 'self'; font-src 'self' data:; form-action 'none'; frame-src http://127.0.0.1:*; "
      "img-src 'self' data: blob: https: http: reader: http://reader.localhost music: http://music.localhost; "
      "media-src 'self' data: blob: https: http: music: http://music.localhost; object-src 'none'; "
      "script-src 'self'; style-src 'self' 'unsafe-inline'; worker-src 'self' blob:";
  return c;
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
    std::_Exit(101);
  }
  g_config = *job.result;
  return g_config;
}

const AppConfig& config() { return g_config; }

}  // namespace varnel
