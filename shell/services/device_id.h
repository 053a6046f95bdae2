// A stable, anonymous id of this computer: the SHA-256 of the systemd
// machine id and a fixed label, as 64 lower-case hex digits; empty when the
// computer has no machine id. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

inline constexpr std::string_view kDeviceIdLabel = "varnel-device-id";

std::string device_id();
// The systemd machine id, trimmed; empty when there is none.
std::string machine_id();
// The id for a given machine id text.
std::string device_id_from(std::string_view machine_id, std::string_view label = kDeviceIdLabel);

}  // namespace varnel
