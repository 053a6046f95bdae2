/*
 * Turns a small JSON file of text values into a Registration and a Registration back into JSON,
 * with one table of names and member pointers driving both directions. Reading passes its gates in
 * order (file absent, unreadable, not JSON, not an object), and each of them returns an empty
 * Registration. Entries are then judged one at a time, so a bad one costs only itself.
 */
#include "config/registration.h"

#include <array>
#include <string_view>

#include "base/errno_text.h"
#include "base/read_file.h"
#include "shell/dirs.h"
#include "shell/log.h"

namespace varnel::app_config {
namespace {

// Counted in bytes after trimming. The log text in read_registration spells out the same 256, so
// the two change together.
constexpr std::size_t kMaxValue = 256;

struct Key {
  const char* name;
  std::string Registration::*field;
};

// The order here is the key order of to_json's output. The message about unknown keys lists these
// names by hand, so a new entry goes there too.
constexpr std::array<Key, 6> kKeys = {{
    {"anilistClientId", &Registration::anilist_client_id},
    {"malClientId", &Registration::mal_client_id},
    {"shikimoriClientId", &Registration::shikimori_client_id},
    {"shikimoriClientSecret", &Registration::shikimori_client_secret},
    {"kitsuClientId", &Registration::kitsu_client_id},
    {"kitsuClientSecret", &Registration::kitsu_client_secret},
}};

void note(const std::filesystem::path& file, const std::string& text) {
  log_line("Tracking", file.string() + ": " + text);
}

// Client ids and secrets are printable ASCII without spaces; a pasted value
// keeps no surrounding white space.
bool usable(std::string& v) {
  auto b = v.find_first_not_of(" \t\r\n");
  auto e = v.find_last_not_of(" \t\r\n");
  // " ab\n" gives b = 1 and e = 2, so substr(1, 2) leaves "ab"; text of white space alone becomes
  // empty and is refused below.
  v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
  if (v.empty() || v.size() > kMaxValue) return false;
  for (unsigned char c : v)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

Registration read_registration(const std::filesystem::path& file) {
  Registration out;
  std::error_code ec;
  // A path whose state can't be determined also counts as missing here and returns without a log
  // line.
  if (!std::filesystem::exists(file, ec)) return out;
  int err = 0;
  auto text = base::read_file(file, &err);
  if (!text) {
    note(file, "can't be read (" + base::errno_text(err) + "); the tracking sites' registration values are ignored.");
    return out;
  }
  // The parser's own message quotes the text it stopped at: only the place.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) {
    note(file, "is not valid JSON; the tracking sites' registration values are ignored.");
    return out;
  }
  if (!doc.is_object()) {
    note(file, "holds no JSON object; the tracking sites' registration values are ignored.");
    return out;
  }
  std::size_t unknown = 0;
  for (const auto& [name, value] : doc.items()) {
    const Key* key = nullptr;
    for (const auto& k : kKeys)
      if (name == k.name) key = &k;
    if (!key) {
      ++unknown;
      continue;
    }
    std::string v = value.is_string() ? value.get<std::string>() : "";
    // usable trims `v` in place, so the value stored below is the trimmed one.
    if (!value.is_string() || !usable(v)) {
      note(file, name + " is ignored: it must be text of 1 to 256 printable characters without spaces.");
      continue;
    }
    out.*key->field = std::move(v);
  }
  if (unknown > 0)
    note(file, std::to_string(unknown) + (unknown == 1 ? " key" : " keys") +
                   " ignored; it reads anilistClientId, malClientId, shikimoriClientId, shikimoriClientSecret, "
                   "kitsuClientId and kitsuClientSecret.");
  return out;
}

Registration local_registration() {
  auto dir = dirs::config_dir();
  return dir ? read_registration(*dir / "tracking.json") : Registration{};
}

nlohmann::ordered_json to_json(const Registration& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& k : kKeys) j[k.name] = r.*k.field;
  return j;
}

}  // namespace varnel::app_config
