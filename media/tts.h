// The speech-server client: voices and speech from any server with an
// OpenAI-style audio interface (GET /v1/audio/voices, POST
// /v1/audio/speech below the address the user typed).
//
// Stateless: the address, model, voice, text and speed come with every
// call, and each call builds its own HTTP client (connect limit 4 s, whole
// request 120 s; the voice list 6 s). Blocking; any thread but the main one.
// Failures are single texts; three are tokens the interface tests for:
// "ttsOffline" (no connection was made), "ttsTimeout" (a time limit passed)
// and "ttsNoVoiceList". The others start with "ttsError: ", or are a status
// line followed by " from the server", or the transport's own text.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "shell/result.h"

namespace varnel::tts {

inline constexpr std::chrono::milliseconds kConnect{4000};
inline constexpr std::chrono::milliseconds kRequest{120000};
inline constexpr std::chrono::milliseconds kVoiceList{6000};

// The server address trimmed, its trailing slashes and then one "/v1"
// removed, then "/v1/" and `path`.
std::string endpoint(std::string_view url, std::string_view path);

// A client with the connect limit and `total` for each whole request; no
// user agent of its own. The builder's text when none can be made.
Result<net::HttpClient> client(std::chrono::milliseconds total = kRequest);

// The failure word of a transport error. `elapsed` is how long the request
// took: a connect failure that used up the connect limit is a time limit.
std::string http_error(const net::Error& error, std::chrono::steady_clock::duration elapsed);

// The names of a voice list answer's `voices` array: strings as they are,
// an object's `id`, else its `name` (a string, else nothing); sorted in
// byte order without duplicates.
std::vector<std::string> voice_names(const nlohmann::json& voices);

// The speech request body, its keys sorted: input, model ("kokoro" when
// blank), response_format "mp3", speed, voice.
std::string speech_body(std::string_view model, std::string_view voice, std::string_view text, double speed);

// "ttsError: STATUS LINE DETAIL", trimmed; the detail from the error body's
// /error/message, /detail/message, detail or error, when a string.
std::string speech_failure(long status, std::string_view body);

Result<std::vector<std::string>> voices(const std::string& url);
// The response body's bytes, unchanged and unchecked.
Result<std::string> speak(const std::string& url, std::string_view model, std::string_view voice, std::string_view text,
                          double speed);

}  // namespace varnel::tts
