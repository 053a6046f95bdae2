// The stop of a translation in progress: a check that a well-formed model
// never fails (a kernel's shapes, a tensor missing or of the wrong type, an
// id outside its table). Raised inside the engine and caught by the one who
// asked for the translation, which turns it into a failed request.
#pragma once

#include <stdexcept>
#include <string>

namespace varnel::pemlox {

class Stop : public std::runtime_error {
 public:
  explicit Stop(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void stop(const std::string& message) { throw Stop(message); }

}  // namespace varnel::pemlox
