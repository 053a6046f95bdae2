#include "shell/services/device_id.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace varnel {

static_assert(kDeviceIdLabel.size() == 16);

std::string device_id_from(std::string_view machine_id, std::string_view label) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!machine_id.empty() && space(machine_id.front())) machine_id.remove_prefix(1);
  while (!machine_id.empty() && space(machine_id.back())) machine_id.remove_suffix(1);
  if (machine_id.empty()) return "";
  std::string data(machine_id);
  data.append(label);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string device_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string id = device_id_from(ss.str());
    if (!id.empty()) return id;
  }
  return "";
}

}  // namespace varnel
