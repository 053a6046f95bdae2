// Ownership of GLib objects: a unique pointer that unrefs a GObject, and a
// GError filled through out() and freed with its guard. Header only; users
// bring their own GLib include path.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace varnel::base {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class GErrorGuard {
 public:
  GErrorGuard() = default;
  GErrorGuard(const GErrorGuard&) = delete;
  GErrorGuard& operator=(const GErrorGuard&) = delete;
  ~GErrorGuard() {
    if (error_) g_error_free(error_);
  }

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's text, or `fallback` when no error was set.
  std::string message(std::string_view fallback) const {
    return error_ ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace varnel::base
