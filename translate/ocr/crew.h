// The threads one page's independent recognitions share: the calling
// thread and a few helpers started with the page, so that their engines
// are made while the page's first pass runs. Each helper works with the
// page's LANG. A crew takes only the cores that other pages' crews and the
// machine's load leave free (at most four threads a page, the caller
// included; none on a busy machine), and makes at
// most one engine more than are idle when it starts. A crew is used
// by the thread that made it; read_page_in makes one for the real
// recognizer and crew() finds it from the passes it calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace varnel::ocr {

class Crew {
 public:
  Crew();
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // fn(0) … fn(n − 1), each once, on the caller and the helpers; returns
  // when all have returned. The first exception thrown is thrown again.
  void run(std::size_t n, const std::function<void(std::size_t)>& fn);

  // Helper threads (0 when every core is taken).
  std::size_t helpers() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The calling thread's crew, made by the page it works on; none outside one.
Crew* crew();

// Runs fn(0) … fn(n − 1) on the calling thread's crew, or in order on the
// calling thread without one.
void each(std::size_t n, const std::function<void(std::size_t)>& fn);

}  // namespace varnel::ocr
