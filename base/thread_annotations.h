// Clang's thread-safety attributes, so the compiler checks which mutex
// guards which value (-Wthread-safety). They expand to nothing under GCC.
#pragma once

#if defined(__clang__)
#define VARNEL_TSA(x) __attribute__((x))
#else
#define VARNEL_TSA(x)
#endif

#define CAPABILITY(x) VARNEL_TSA(capability(x))
#define SCOPED_CAPABILITY VARNEL_TSA(scoped_lockable)
#define GUARDED_BY(x) VARNEL_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VARNEL_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VARNEL_TSA(acquired_before(__VA_ARGS__))
#define REQUIRES(...) VARNEL_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VARNEL_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VARNEL_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VARNEL_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VARNEL_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VARNEL_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VARNEL_TSA(no_thread_safety_analysis)
