// The five C functions over the platform interface.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <set>
#include <thread>

#include "VarnelTranslate/platform.h"
#include "VarnelTranslate/varnel_translate.h"

namespace varnel::system_translate {
namespace {

// Makes the string handed across the C interface. The extra byte carries the terminating NUL, and
// malloc pairs with the std::free in varnel_translate_free. Running out of memory ends the
// program, because callers are promised a non-null result.
char* copy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) std::abort();
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Building a std::string from null is undefined, so null becomes an empty string; null texts given
// to varnel_translate then fail to parse and yield "!bad input".
std::string text(const char* s) { return s ? s : ""; }

int32_t status_code(Availability a) {
  switch (a) {
    case Availability::Installed:
      return 2;
    case Availability::Supported:
      return 1;
    // Unsupported and Other both land here, so the C side sees one code for a pair it cannot use.
    default:
      return 0;
  }
}

// Runs `op` as a detached task and waits for its result; the cell is
// filled before the signal.
template <class T>
T blocking(std::function<T()> op) {
  struct Cell {
    std::binary_semaphore done{0};
    std::optional<T> value;
  };
  // Shared ownership keeps the semaphore alive until release() has returned on the worker, even if
  // the waiter wakes first and leaves. op must not throw: an exception escaping a std::thread ends
  // the program, so the callers catch JSON errors inside their lambdas.
  auto cell = std::make_shared<Cell>();
  std::thread([cell, op = std::move(op)] {
    cell->value = op();
    cell->done.release();
  }).detach();
  cell->done.acquire();
  return std::move(*cell->value);
}

int32_t status(const std::string& source, const std::string& target) {
  Platform& p = platform();
  Language from = p.language(source), to = p.language(target);
  return blocking<int32_t>([&p, from, to] { return status_code(p.status(from, to)); });
}

// The download window; touched on the main thread only.
class PrepareWindow : public std::enable_shared_from_this<PrepareWindow> {
 public:
  static std::shared_ptr<PrepareWindow> current;

  static std::shared_ptr<PrepareWindow> open(const Configuration& config, std::function<void()> finish) {
    std::shared_ptr<PrepareWindow> self(new PrepareWindow);
    self->finish_ = std::move(finish);
    // The callbacks hold a weak pointer, so a window that stores them does not keep its own owner
    // alive in a cycle; once the object is gone they do nothing.
    std::weak_ptr<PrepareWindow> weak = self;
    WindowSpec spec;
    spec.title = "Translation languages";
    spec.width = 380;
    spec.height = 140;
    spec.titled = spec.closable = true;
    spec.headline = "Varnel Translate";
    spec.message = "Download Apple's language pack to translate speech bubbles on your Mac \u2014 offline and private.";
    spec.spacing = 8;
    spec.padding = 24;
    spec.config = config;
    spec.done = [weak] {
      if (auto w = weak.lock())
        if (w->window_) w->window_->close();
    };
    spec.will_close = [weak] {
      if (auto w = weak.lock()) w->window_will_close();
    };
    Platform& p = platform();
    self->window_ = p.open_window(std::move(spec));
    if (!self->window_) {
      // No window could be made: nobody would ever release the caller.
      self->finish_();
      return nullptr;
    }
    self->window_->make_key_and_order_front();
    p.activate_ignoring_other_apps();
    return self;
  }

  void bring_forward() {
    if (window_) window_->make_key_and_order_front();
    platform().activate_ignoring_other_apps();
  }

 private:
  PrepareWindow() = default;
  // finish_ is moved out and cleared before the call, so a repeated close cannot release the
  // semaphore twice. Dropping current may give up the last lasting reference to this object; keep
  // delays its destruction until the method ends.
  void window_will_close() {
    auto keep = shared_from_this();
    auto finish = std::move(finish_);
    finish_ = nullptr;
    if (finish) finish();
    current.reset();
  }

  std::shared_ptr<Window> window_;
  std::function<void()> finish_;
};
std::shared_ptr<PrepareWindow> PrepareWindow::current;

}  // namespace
}  // namespace varnel::system_translate

using namespace varnel::system_translate;

extern "C" int32_t varnel_translation_status(const char* source, const char* target) {
  if (!platform().service_present()) return -1;
  return status(text(source), text(target));
}

extern "C" char* varnel_translation_languages(const char* source_code) {
  Platform& p = platform();
  if (!p.service_present()) return copy("[]");
  Language source = p.language(text(source_code));
  std::string out = blocking<std::string>([&p, source] {
    std::set<std::string> listed;
    nlohmann::json list = nlohmann::json::array();
    for (const Language& c : p.supported_languages()) {
      // Compares primary subtags, so a zh-Hans source leaves out zh-Hant as well.
      if (c.code == source.code) continue;
      // A repeated identifier is dropped before the status query, so it costs no second one.
      if (!listed.insert(c.minimal_identifier).second) continue;
      int32_t s = status_code(p.status(source, c));
      if (s == 2 || s == 1) list.push_back({{"id", c.minimal_identifier}, {"status", s}});
    }
    // dump() throws on text that is not valid UTF-8.
    try {
      return list.dump();
    } catch (const nlohmann::json::exception&) {
      return std::string("[]");
    }
  });
  return copy(out);
}

extern "C" char* varnel_translate(const char* source, const char* target, const char* texts) {
  Platform& p = platform();
  if (!p.service_present()) return copy("!unavailable");
  std::vector<std::string> input;
  try {
    auto j = nlohmann::json::parse(text(texts));
    if (!j.is_array()) return copy("!bad input");
    for (const auto& e : j) {
      if (!e.is_string()) return copy("!bad input");
      input.push_back(e.get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
    return copy("!bad input");
  }
  Language from = p.language(text(source)), to = p.language(text(target));
  std::string out = blocking<std::string>([&p, from, to, input] {
    std::vector<Request> requests;
    // The index travels as the request's identifier, so responses may come back in any order.
    for (std::size_t i = 0; i < input.size(); ++i) requests.push_back({input[i], std::to_string(i)});
    Batch batch = p.translate(from, to, requests);
    if (batch.error) return batch.error->not_installed ? std::string("!notInstalled") : "!" + batch.error->description;
    // Starting from the input keeps length and order: a text without a usable response stays
    // untranslated. For ["a","b"] and a single response with identifier "1", "a" remains and "b"
    // is replaced.
    std::vector<std::string> result = input;
    for (const Response& r : batch.responses) {
      if (!r.client_identifier) continue;
      const std::string& id = *r.client_identifier;
      // Digits only, and at most 18 of them, so stoull can neither reject the text nor overflow 64
      // bits.
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 18) continue;
      std::size_t index = std::stoull(id);
      if (index < result.size()) result[index] = r.target_text;
    }
    try {
      return nlohmann::json(result).dump();
    } catch (const nlohmann::json::exception& e) {
      return "!" + std::string(e.what());
    }
  });
  return copy(out);
}

extern "C" void varnel_translate_free(char* text) { std::free(text); }

extern "C" int32_t varnel_translation_prepare(const char* source, const char* target) {
  Platform& p = platform();
  if (!p.service_present()) return -1;
  const std::string src = text(source), trg = text(target);
  Configuration config{p.language(src), p.language(trg)};
  auto done = std::make_shared<std::binary_semaphore>(0);
  p.post_main([config, done] {
    if (PrepareWindow::current) {
      PrepareWindow::current->bring_forward();
      done->release();
      return;
    }
    PrepareWindow::current = PrepareWindow::open(config, [done] { done->release(); });
  });
  done->acquire();
  // The window hands back no outcome, so the platform is asked afresh, whichever way the window
  // closed.
  return status(src, trg);
}
