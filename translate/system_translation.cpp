/*
 * Connects the app's translation commands to a system service reached through a replaceable table
 * of C functions. A command checks its language codes, the ffi wrappers pass them on as
 * NUL-terminated copies, and the numeric or JSON answer is turned into status words. The one piece
 * of shared state is the atomic pointer to the current table. Opening the settings goes past the
 * table and starts a desktop program instead.
 */
#include "translate/system_translation.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/gobject.h"
#include "base/utf8.h"
#include "shell/dispatcher.h"

namespace varnel::translate {
namespace ffi {
namespace {

// Uses malloc because kAbsent releases its texts with std::free. When memory runs out the result
// is null, which take() turns into an empty text.
char* copy_of(const char* text) {
  auto n = std::strlen(text) + 1;
  auto* out = static_cast<char*>(std::malloc(n));
  if (out) std::memcpy(out, text, n);
  return out;
}

// No system service: what the bridge answers on Linux.
const Bridge kAbsent = {
    .status = [](const char*, const char*) -> std::int32_t { return -1; },
    .languages = [](const char*) { return copy_of("[]"); },
    .translate = [](const char*, const char*, const char*) { return copy_of("!unavailable"); },
    .free = [](char* text) { std::free(text); },
    .prepare = [](const char*, const char*) -> std::int32_t { return -1; },
};

// Holds a valid table at all times, since use_bridge puts kAbsent in place of null; the wrappers
// therefore call through it without a check.
std::atomic<const Bridge*> current{&kAbsent};

// Copies a text the bridge returned, with invalid bytes replaced, and gives it back.
std::string take(const Bridge& b, char* text) {
  // A null reply becomes an empty text, which languages() below cannot parse and so answers with
  // an empty list.
  if (!text) return {};
  auto out = base::lossy_utf8(text);
  b.free(text);
  return out;
}

}  // namespace

void use_bridge(const Bridge* bridge) { current.store(bridge ? bridge : &kAbsent); }

std::int32_t status(std::string_view source, std::string_view target) {
  // The views need not end in NUL, hence the string copies; as temporaries they live until the
  // bridge call has returned.
  return current.load()->status(std::string(source).c_str(), std::string(target).c_str());
}

std::int32_t prepare(std::string_view source, std::string_view target) {
  return current.load()->prepare(std::string(source).c_str(), std::string(target).c_str());
}

std::string languages(std::string_view source) {
  // Loaded once, so the table that made the text also frees it, even if use_bridge installs
  // another one during the call.
  const auto& b = *current.load();
  return take(b, b.languages(std::string(source).c_str()));
}

std::string translate(std::string_view source, std::string_view target, std::string_view json_texts) {
  const auto& b = *current.load();
  // As a C string, the JSON would end at the NUL and reach the bridge cut off in the middle.
  std::string request = json_texts.find('\0') == std::string_view::npos ? std::string(json_texts) : std::string();
  return take(b, b.translate(std::string(source).c_str(), std::string(target).c_str(), request.c_str()));
}

}  // namespace ffi

Result<void> check_code(std::string_view code) {
  // The bridge reads a code up to its first NUL, so "en" followed by NUL and more text would pass
  // for plain "en".
  if (code.find('\0') != std::string_view::npos) return fail("A language code can't hold a NUL character.");
  return {};
}

std::string status_word(std::int32_t status) {
  switch (status) {
    case 0:
      return "unsupported";
    case 1:
      return "download";
    case 2:
      return "installed";
    // The -1 of the absent service ends up here.
    default:
      return "unavailable";
  }
}

void to_json(nlohmann::ordered_json& j, const Language& l) { j = {{"id", l.id}, {"status", l.status}}; }

std::vector<Language> languages(std::string_view source) {
  // With exceptions turned off, bad JSON gives a discarded value, which fails the array test
  // below.
  auto reply = nlohmann::json::parse(ffi::languages(source), nullptr, false);
  std::vector<Language> out;
  if (!reply.is_array()) return {};
  for (const auto& raw : reply) {
    // One malformed entry empties the whole list. The contains tests come first because [] on a
    // const object needs the key to exist.
    if (!raw.is_object() || !raw.contains("id") || !raw.contains("status") || !raw["id"].is_string() ||
        !raw["status"].is_number_integer())
      return {};
    // Read as 64 bits and range-checked before narrowing: 4294967298 would otherwise wrap to 2 and
    // read as "installed".
    auto code = raw["status"].get<std::int64_t>();
    if (code < INT32_MIN || code > INT32_MAX) return {};
    out.push_back({raw["id"].get<std::string>(), status_word(static_cast<std::int32_t>(code))});
  }
  return out;
}

namespace {

struct Pair {
  std::string source, target;
};

// `source` (default "en") and `target`, both fit for the bridge.
Result<Pair> pair_args(Call& c) {
  Pair p{c.args.opt<std::string>("source").value_or("en"), c.args.req<std::string>("target")};
  for (const auto* code : {&p.source, &p.target})
    if (auto ok = check_code(*code); !ok) return fail(ok.error());
  return p;
}

// The desktop settings that hold the language and region, with the page to open.
struct SettingsProgram {
  const char* program;
  const char* page;
};
// Tried in this order; the first program found on the PATH is used.
constexpr SettingsProgram kSettings[] = {
    {"gnome-control-center", "region"},
    {"systemsettings", "kcm_regionandlang"},
};

Result<json> open_settings() {
  for (const auto& s : kSettings) {
    std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(s.program), &g_free);
    if (!path) continue;
    // GLib is not asked to search the PATH here, so the first argument is the full path found
    // above. The list must end in null.
    gchar* argv[] = {path.get(), const_cast<gchar*>(s.page), nullptr};
    // An argument vector, never a shell line.
    base::GErrorGuard error;
    // A program that is found but fails to start ends the search with its error; the next entry is
    // not tried. On success the call returns without waiting for the program to exit.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, error.out()))
      return fail(error.message("The settings program could not be started."));
    return json(nullptr);
  }
  return fail("This desktop has no language and region settings to open.");
}

}  // namespace

void register_system_translation_commands() {
  register_command("translation_status", [](Call& c) -> Result<json> {
    auto p = pair_args(c);
    if (!p) return fail(p.error());
    return json(status_word(ffi::status(p->source, p->target)));
  });
  register_command("translation_prepare", [](Call& c) -> Result<json> {
    auto p = pair_args(c);
    if (!p) return fail(p.error());
    // The answer to prepare uses the same numbers as status, so both commands reply with the same
    // words.
    return json(status_word(ffi::prepare(p->source, p->target)));
  });
  register_command("translation_languages", [](Call& c) -> Result<json> {
    auto source = c.args.opt<std::string>("source").value_or("en");
    if (auto ok = check_code(source); !ok) return fail(ok.error());
    return json(languages(source));
  });
  register_command("open_translation_settings", [](Call&) { return open_settings(); });
}

}  // namespace varnel::translate
