// Finding the Discord desktop application's IPC socket.
//
// The folders are XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP (each only when
// set, taken as they are), then /tmp; in each, the names "discord-ipc-0" to
// "discord-ipc-9", then the same names under "app/com.discordapp.Discord",
// then under "snap.discord". The first socket that connects and whose
// listener runs as this user wins: shared temporary folders can hold
// another user's socket, which would otherwise read what this one does.
// Blocks only on connect(2) of local sockets. Any thread.
#pragma once

#include <string>
#include <vector>

#include "media/discord/frame.h"
#include "shell/result.h"

namespace varnel::discord {

// Every candidate path in the order tried.
std::vector<std::string> candidate_paths();

// The first usable socket; fails with "Discord isn't running".
Result<Conn> open_pipe();

}  // namespace varnel::discord
