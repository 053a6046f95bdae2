/*
 * Gives TZ a default and has tzset load it; an existing value, even an empty one, stays.
 */
#include "shell/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace varnel {

void pin_time_zone() {
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

}  // namespace varnel
