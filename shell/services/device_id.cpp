/*
 * Derives the device id by hashing the first non-empty machine id file together with a label.
 */
#include "shell/services/device_id.h"

#include <fstream>
#include <sstream>

#include "base/sha256.h"
#include "base/utf8.h"

namespace varnel {

static_assert(kDeviceIdLabel.size() == 16);

// The text is trimmed before hashing, so a trailing newline makes no difference, but any change to
// the trimming, the label or their order gives existing computers a new id.
std::string device_id_from(std::string_view machine_id, std::string_view label) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!machine_id.empty() && space(machine_id.front())) machine_id.remove_prefix(1);
  while (!machine_id.empty() && space(machine_id.back())) machine_id.remove_suffix(1);
  if (machine_id.empty()) return "";
  std::string data(machine_id);
  data.append(label);
  return base::sha256_hex(data);
}

std::string machine_id() {
  // A file that is unreadable or blank passes the search on to the next path.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::string id(base::trim_white_space(text));
    if (!id.empty()) return id;
  }
  return "";
}

std::string device_id() { return device_id_from(machine_id()); }

}  // namespace varnel
