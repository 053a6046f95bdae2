// Child processes of the speech engine, started from an argv array (never a
// shell) and owned by the object that started them: tar, espeak-ng and the
// runtime worker. Blocking; any thread, one object per thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varnel::kokoro {

class Child {
 public:
  enum class Err { Null, Inherit };
  struct Options {
    bool pipe_in = false, pipe_out = false;
    Err err = Err::Null;
    // Asks for pipes of this many bytes (0: the system's default), so that
    // a large frame crosses in one write; a refusal keeps the default.
    int pipe_bytes = 0;
  };
  // Starts argv[0], found on the search path. The system's text on failure.
  static Result<Child> start(const std::vector<std::string>& argv, Options o);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills and reaps a child that still runs

  // Writes all of `bytes` to the input pipe; the system's text on failure.
  Result<void> write(std::string_view bytes);
  // Reads exactly `n` bytes from the output pipe; false at its end.
  bool read_exact(char* into, std::size_t n);
  void close_in();
  // Everything left on the output pipe.
  Result<std::string> read_all();
  // Waits for the end; true when it exited with status 0.
  bool wait();
  // True when the child has ended (it is then reaped).
  bool ended();
  int in_fd() const { return in_; }
  pid_t pid() const { return pid_; }

 private:
  Child() = default;
  void reset();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int status_ = -1;
};

// Runs argv with the standard streams of the program and waits.
// False with the system's text when it cannot start; else whether it
// exited with status 0.
Result<bool> run(const std::vector<std::string>& argv);

}  // namespace varnel::kokoro
