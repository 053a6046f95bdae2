/*
 * Ends the process for StateRegistry's templates, first printing typeid's implementation-defined
 * type name, which may be mangled, to standard error.
 */
#include "shell/state.h"

#include <cstdio>
#include <cstdlib>

namespace varnel {

void StateRegistry::fatal_duplicate(const char* name) {
  std::fprintf(stderr, "state for type %s is already managed\n", name);
  std::abort();
}

void StateRegistry::fatal_missing(const char* name) {
  std::fprintf(stderr, "state for type %s is not managed\n", name);
  std::abort();
}

}  // namespace varnel
