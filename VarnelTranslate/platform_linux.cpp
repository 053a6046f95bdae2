// Linux has no system translation service: the gate says so, and the
// bridge answers as it does on a system without one before anything else
// is asked. The rest only keeps the interface whole.
#include <atomic>

#include "VarnelTranslate/platform.h"

namespace varnel::system_translate {
namespace {

class LinuxPlatform : public Platform {
 public:
  bool service_present() override { return false; }
  Language language(std::string_view identifier) override {
    std::string id(identifier);
    std::string code = id.substr(0, id.find_first_of("-_"));
    return {code.empty() ? std::nullopt : std::optional(code), id};
  }
  Availability status(const Language&, const Language&) override { return Availability::Unsupported; }
  std::vector<Language> supported_languages() override { return {}; }
  Batch translate(const Language&, const Language&, const std::vector<Request>&) override {
    return {{}, BatchError{false, "no translation service"}};
  }
  void post_main(std::function<void()> step) override { step(); }
  std::shared_ptr<Window> open_window(WindowSpec) override { return nullptr; }
  void activate_ignoring_other_apps() override {}
};

std::atomic<Platform*> g_override{nullptr};

}  // namespace

Platform& linux_platform() {
  static LinuxPlatform p;
  return p;
}

Platform& platform() {
  Platform* p = g_override.load();
  return p ? *p : linux_platform();
}

Platform* set_platform_for_testing(Platform* p) { return g_override.exchange(p); }

}  // namespace varnel::system_translate
