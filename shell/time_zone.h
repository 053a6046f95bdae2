// Pins the process's time zone to the system's zone file when TZ is unset.
// Without TZ, glibc re-checks /etc/localtime on every mktime/localtime call
// under one process-wide lock; libzip converts each entry's DOS time that
// way, so parallel archive listings queue on that lock. With TZ naming the
// same file the rules are read once. Call first in main, before any thread.
#pragma once

namespace varnel {

void pin_time_zone();

}  // namespace varnel
