// What the translation bridge needs of the operating system: whether a
// translation service exists, language identifiers, pair availability, one
// batch translation on one session, the main thread, and a small window
// hosting the system's language download. `linux_platform()` reports no
// service; tests install a fake with `set_platform_for_testing`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::system_translate {

struct Language {
  std::optional<std::string> code;  // primary subtag ("zh" for zh-Hans and zh-Hant)
  std::string minimal_identifier;
};

enum class Availability { Installed, Supported, Unsupported, Other };

struct Request {
  std::string source_text;
  std::string client_identifier;
};
struct Response {
  std::optional<std::string> client_identifier;
  std::string target_text;
};
// A failed batch: the platform's "not installed" error, or another one.
struct BatchError {
  bool not_installed = false;
  std::string description;
};
struct Batch {
  std::vector<Response> responses;
  std::optional<BatchError> error;
};

struct Configuration {
  Language source, target;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void make_key_and_order_front() = 0;
  virtual void close() = 0;
};

// The download window as the bridge asks for it. The platform calls
// `will_close` on every close, and, once the system's download sheet for
// `config` has ended in any way, `done` on the main thread.
struct WindowSpec {
  std::string title;
  double width = 0, height = 0;
  bool titled = false, closable = false, resizable = false, miniaturizable = false;
  std::string headline, message;
  double spacing = 0, padding = 0;
  Configuration config;
  std::function<void()> done;
  std::function<void()> will_close;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The system gate: a translation service exists on this system.
  virtual bool service_present() = 0;
  virtual Language language(std::string_view identifier) = 0;
  // Each of these may run on any thread but the main one.
  virtual Availability status(const Language& from, const Language& to) = 0;
  virtual std::vector<Language> supported_languages() = 0;
  // One session that uses installed languages only, one batch of requests.
  virtual Batch translate(const Language& source, const Language& target, const std::vector<Request>& requests) = 0;
  // Main-thread work.
  virtual void post_main(std::function<void()> step) = 0;
  virtual std::shared_ptr<Window> open_window(WindowSpec spec) = 0;
  virtual void activate_ignoring_other_apps() = 0;
};

Platform& linux_platform();
Platform& platform();
// Installs `p` (nullptr restores the system's); returns the previous one.
Platform* set_platform_for_testing(Platform* p);

}  // namespace varnel::system_translate
