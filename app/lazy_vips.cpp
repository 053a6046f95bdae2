// libvips and its hundred dependencies load on the first image call, not at
// start-up. Each libvips function the program calls is defined here as a
// one-instruction jump through a slot; a slot starts at a stub that loads
// libvips, fills every slot and goes on to the real function with the
// caller's registers untouched (the calls include variadic ones). With
// --as-needed the program then has no link to libvips of its own.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#define VARNEL_VIPS_SYMBOLS(X)           \
  X(0, vips_cache_set_max)               \
  X(1, vips_call)                        \
  X(2, vips_cast_uchar)                  \
  X(3, vips_colourspace)                 \
  X(4, vips_error_clear)                 \
  X(5, vips_extract_band)                \
  X(6, vips_foreign_find_load_source)    \
  X(7, vips_gifload_buffer)              \
  X(8, vips_gravity)                     \
  X(9, vips_image_get_bands)             \
  X(10, vips_image_get_height)           \
  X(11, vips_image_get_width)            \
  X(12, vips_image_new_from_memory_copy) \
  X(13, vips_init)                       \
  X(14, vips_jpegload_buffer)            \
  X(15, vips_jpegsave_buffer)            \
  X(16, vips_operation_block_set)        \
  X(17, vips_pngload_buffer)             \
  X(18, vips_resize)                     \
  X(19, vips_source_new_from_file)       \
  X(20, vips_source_new_from_memory)     \
  X(21, vips_webpload_buffer)

namespace {
#define VARNEL_VIPS_NAME(i, name) #name,
const char* const kNames[] = {VARNEL_VIPS_SYMBOLS(VARNEL_VIPS_NAME)};
constexpr int kCount = sizeof kNames / sizeof kNames[0];
}  // namespace

extern "C" {

#define VARNEL_VIPS_STUB_DECL(i, name) __attribute__((visibility("hidden"))) void varnel_vips_stub_##name();
VARNEL_VIPS_SYMBOLS(VARNEL_VIPS_STUB_DECL)

#define VARNEL_VIPS_STUB_ADDR(i, name) reinterpret_cast<void*>(&varnel_vips_stub_##name),
__attribute__((visibility("hidden"))) void* varnel_vips_slots[] = {VARNEL_VIPS_SYMBOLS(VARNEL_VIPS_STUB_ADDR)};

// Loads libvips once and fills every slot; returns the real function of
// slot `index`. A libvips that cannot be loaded ends the program.
__attribute__((visibility("hidden"))) void* varnel_vips_resolve(long index) {
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen(VARNEL_VIPS_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
      std::fprintf(stderr, "varnel: cannot load %s: %s\n", VARNEL_VIPS_LIBRARY, dlerror());
      std::abort();
    }
    for (int i = 0; i < kCount; ++i) {
      void* fn = dlsym(lib, kNames[i]);
      if (!fn) {
        std::fprintf(stderr, "varnel: %s has no %s\n", VARNEL_VIPS_LIBRARY, kNames[i]);
        std::abort();
      }
      __atomic_store_n(&varnel_vips_slots[i], fn, __ATOMIC_RELEASE);
    }
  });
  return __atomic_load_n(&varnel_vips_slots[index], __ATOMIC_ACQUIRE);
}

}  // extern "C"

// The jump of each function, and its stub, which passes the slot in r11 (a
// register no call passes arguments in).
#define VARNEL_VIPS_TRAMPOLINE(i, name)    \
  asm(".text\n"                            \
      ".globl " #name                      \
      "\n"                                 \
      ".hidden " #name                     \
      "\n"                                 \
      ".type " #name ", @function\n" #name \
      ":\n"                                \
      "  jmp *varnel_vips_slots+8*" #i     \
      "(%rip)\n"                           \
      ".size " #name ", .-" #name          \
      "\n"                                 \
      ".globl varnel_vips_stub_" #name     \
      "\n"                                 \
      ".hidden varnel_vips_stub_" #name    \
      "\n"                                 \
      ".type varnel_vips_stub_" #name      \
      ", @function\n"                      \
      "varnel_vips_stub_" #name            \
      ":\n"                                \
      "  mov $" #i                         \
      ", %r11\n"                           \
      "  jmp varnel_vips_resolve_saving\n" \
      ".size varnel_vips_stub_" #name ", .-varnel_vips_stub_" #name "\n");
VARNEL_VIPS_SYMBOLS(VARNEL_VIPS_TRAMPOLINE)

// Saves the argument registers (rax counts a variadic call's vector
// registers), resolves, restores them and jumps to the real function with
// the caller's stack as it was.
asm(".text\n"
    ".type varnel_vips_resolve_saving, @function\n"
    "varnel_vips_resolve_saving:\n"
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
    "  call varnel_vips_resolve\n"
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
    ".size varnel_vips_resolve_saving, .-varnel_vips_resolve_saving\n");
