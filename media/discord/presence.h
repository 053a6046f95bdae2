// Discord presence for the whole process: the channel to the worker thread
// "discord-presence", started by the first activity, and the connection
// flag it reports. Both calls return at once from any thread; neither ever
// touches the socket.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::discord {

using json = nlohmann::ordered_json;

// Written by the worker after each send attempt and each lost connection.
extern std::atomic<bool> CONNECTED;

struct PresenceStatus {
  bool configured = false;
  bool connected = false;
};
json to_json(const PresenceStatus& s);

// The 19-digit id under which the program is registered with Discord: the
// build's VARNEL_DISCORD_APP_ID, else the environment variable of that name
// when it holds 19 digits; empty when there is neither.
const std::string& application_id();

// Hands `activity` (null: show nothing) to the worker, starting it on the
// first call. Does nothing in a build without an application id.
void set_activity(json activity);

PresenceStatus status();

}  // namespace varnel::discord
