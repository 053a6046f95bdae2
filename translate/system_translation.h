// The system translation service: thin wrappers over the bridge's five C
// functions, the status words and the target-language list. Every call
// blocks until the bridge answers (prepare: until its download window
// closes), so callers run on a blocking worker thread. Until a platform
// bridge is installed the service is absent: status -1, no languages and
// "!unavailable" for every translation, as the bridge answers on Linux.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varnel::translate {

namespace ffi {

// The bridge's C entry points; texts it returns are released with `free`.
struct Bridge {
  std::int32_t (*status)(const char* source, const char* target);
  char* (*languages)(const char* source);
  char* (*translate)(const char* source, const char* target, const char* texts);
  void (*free)(char* text);
  std::int32_t (*prepare)(const char* source, const char* target);
};

// Installs `bridge` (static lifetime) for every later call; null restores
// the absent service. Called at start-up and by tests.
void use_bridge(const Bridge* bridge);

// Codes must not hold a NUL character (see check_code).
std::int32_t status(std::string_view source, std::string_view target);
std::int32_t prepare(std::string_view source, std::string_view target);
std::string languages(std::string_view source);
// A request holding a NUL byte is sent as the empty text.
std::string translate(std::string_view source, std::string_view target, std::string_view json_texts);

}  // namespace ffi

// Fails for a language code the bridge cannot be given.
Result<void> check_code(std::string_view code);

// "unsupported", "download", "installed" or, for any other value, "unavailable".
std::string status_word(std::int32_t status);

struct Language {
  std::string id;
  std::string status;  // a status word
};
void to_json(nlohmann::ordered_json& j, const Language& l);

// The bridge's target languages for `source`, in its order; empty when its
// reply is not a list of {id, status}.
std::vector<Language> languages(std::string_view source);

// translation_status, translation_prepare, translation_languages and
// open_translation_settings.
void register_system_translation_commands();

}  // namespace varnel::translate
