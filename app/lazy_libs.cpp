// libvips (with its hundred dependencies), libcurl, libavif, Tesseract and
// Leptonica load on their first call, not at start-up. Each function of theirs the program calls is
// defined here as a one-instruction jump through a slot; a slot starts at a
// stub that loads its library, fills that library's slots and goes on to the
// real function with the caller's registers untouched (the calls include
// variadic ones). With --as-needed the program then has no link to them.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

// lazy_symbols.h (made at build time by lazy_symbols.sh) lists the libraries
// and, as X(library, slot, function), every function of theirs the program
// calls.
#include "lazy_symbols.h"

namespace {
const char* const kLibraries[] = {VARNEL_LAZY_LIBRARY_NAMES};
#define VARNEL_LAZY_NAME(lib, i, name) #name,
const char* const kNames[] = {VARNEL_LAZY_SYMBOLS(VARNEL_LAZY_NAME)};
#define VARNEL_LAZY_LIB(lib, i, name) lib,
const int kLibraryOf[] = {VARNEL_LAZY_SYMBOLS(VARNEL_LAZY_LIB)};
constexpr int kCount = sizeof kNames / sizeof kNames[0];
std::once_flag g_loaded[sizeof kLibraries / sizeof kLibraries[0]];
}  // namespace

extern "C" {

#define VARNEL_LAZY_STUB_DECL(lib, i, name) __attribute__((visibility("hidden"))) void varnel_lazy_stub_##name();
VARNEL_LAZY_SYMBOLS(VARNEL_LAZY_STUB_DECL)

#define VARNEL_LAZY_STUB_ADDR(lib, i, name) reinterpret_cast<void*>(&varnel_lazy_stub_##name),
__attribute__((visibility("hidden"))) void* varnel_lazy_slots[] = {VARNEL_LAZY_SYMBOLS(VARNEL_LAZY_STUB_ADDR)};

// Loads the library of slot `index` once and fills its slots; returns the
// real function of that slot. A library that cannot be loaded ends the
// program.
__attribute__((visibility("hidden"))) void* varnel_lazy_resolve(long index) {
  const int lib = kLibraryOf[index];
  std::call_once(g_loaded[lib], [lib] {
    void* handle = dlopen(kLibraries[lib], RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      std::fprintf(stderr, "varnel: cannot load %s: %s\n", kLibraries[lib], dlerror());
      std::abort();
    }
    for (int i = 0; i < kCount; ++i) {
      if (kLibraryOf[i] != lib) continue;
      void* fn = dlsym(handle, kNames[i]);
      if (!fn) {
        std::fprintf(stderr, "varnel: %s has no %s\n", kLibraries[lib], kNames[i]);
        std::abort();
      }
      __atomic_store_n(&varnel_lazy_slots[i], fn, __ATOMIC_RELEASE);
    }
  });
  return __atomic_load_n(&varnel_lazy_slots[index], __ATOMIC_ACQUIRE);
}

}  // extern "C"

// The jump of each function, and its stub, which passes the slot in r11 (a
// register no call passes arguments in).
#define VARNEL_LAZY_TRAMPOLINE(lib, i, name) \
  asm(".text\n"                              \
      ".globl " #name                        \
      "\n"                                   \
      ".hidden " #name                       \
      "\n"                                   \
      ".type " #name ", @function\n" #name   \
      ":\n"                                  \
      "  jmp *varnel_lazy_slots+8*" #i       \
      "(%rip)\n"                             \
      ".size " #name ", .-" #name            \
      "\n"                                   \
      ".globl varnel_lazy_stub_" #name       \
      "\n"                                   \
      ".hidden varnel_lazy_stub_" #name      \
      "\n"                                   \
      ".type varnel_lazy_stub_" #name        \
      ", @function\n"                        \
      "varnel_lazy_stub_" #name              \
      ":\n"                                  \
      "  mov $" #i                           \
      ", %r11\n"                             \
      "  jmp varnel_lazy_resolve_saving\n"   \
      ".size varnel_lazy_stub_" #name ", .-varnel_lazy_stub_" #name "\n");
VARNEL_LAZY_SYMBOLS(VARNEL_LAZY_TRAMPOLINE)

// Saves the argument registers (rax counts a variadic call's vector
// registers), resolves, restores them and jumps to the real function with
// the caller's stack as it was.
asm(".text\n"
    ".type varnel_lazy_resolve_saving, @function\n"
    "varnel_lazy_resolve_saving:\n"
    "  push %rbp\n"
    "  mov %rsp, %rbp\n"
    "  sub $192, %rsp\n"
    "  mov %rdi, 0(%rsp)\n"
    "  mov %rsi, 8(%rsp)\n"
    "  mov %rdx, 16(%rsp)\n"
    "  mov %rcx, 24(%rsp)\n"
    "  mov %r8, 32(%rsp)\n"
    "  mov %r9, 40(%rsp)\n"
    "  mov %rax, 48(%rsp)\n"
    "  movdqu %xmm0, 64(%rsp)\n"
    "  movdqu %xmm1, 80(%rsp)\n"
    "  movdqu %xmm2, 96(%rsp)\n"
    "  movdqu %xmm3, 112(%rsp)\n"
    "  movdqu %xmm4, 128(%rsp)\n"
    "  movdqu %xmm5, 144(%rsp)\n"
    "  movdqu %xmm6, 160(%rsp)\n"
    "  movdqu %xmm7, 176(%rsp)\n"
    "  mov %r11, %rdi\n"
    "  call varnel_lazy_resolve\n"
    "  mov %rax, %r11\n"
    "  mov 0(%rsp), %rdi\n"
    "  mov 8(%rsp), %rsi\n"
    "  mov 16(%rsp), %rdx\n"
    "  mov 24(%rsp), %rcx\n"
    "  mov 32(%rsp), %r8\n"
    "  mov 40(%rsp), %r9\n"
    "  mov 48(%rsp), %rax\n"
    "  movdqu 64(%rsp), %xmm0\n"
    "  movdqu 80(%rsp), %xmm1\n"
    "  movdqu 96(%rsp), %xmm2\n"
    "  movdqu 112(%rsp), %xmm3\n"
    "  movdqu 128(%rsp), %xmm4\n"
    "  movdqu 144(%rsp), %xmm5\n"
    "  movdqu 160(%rsp), %xmm6\n"
    "  movdqu 176(%rsp), %xmm7\n"
    "  mov %rbp, %rsp\n"
    "  pop %rbp\n"
    "  jmp *%r11\n"
    ".size varnel_lazy_resolve_saving, .-varnel_lazy_resolve_saving\n");
