// The music scheme over HTTP on 127.0.0.1, for the window's media player:
// WebKitGTK's player loads no custom scheme, so an audio element gets
// "BASE" + what follows "music://localhost/" instead.
//
// BASE is "http://127.0.0.1:PORT/m/TOKEN/" with a token made for this run;
// a request without it, for another Host, or with another method than GET
// or HEAD gets no music. Answers are the music scheme's own (ranges,
// refusals), streamed from the file. Started on first use; any thread.
#pragma once

#include <string>

namespace varnel::desktop {

// The base address, or "" when the server could not start.
std::string music_stream_base();

}  // namespace varnel::desktop
