/*
 * Connects command names to the music, YouTube and speech functions, and installs the handler that
 * answers the music scheme. Handlers with arguments read them by name, pass them to one function
 * and convert its outcome to an answer. Most answers are JSON; spoken audio leaves as raw bytes.
 */
#include "media/commands.h"

#include "media/kokoro/commands.h"
#include "media/music.h"
#include "media/music_scheme.h"
#include "media/tts.h"
#include "media/youtube.h"
#include "shell/dispatcher.h"
#include "shell/scheme.h"

namespace varnel::media {

void register_commands() {
  scheme::set_music_handler(&music::scheme_response);
  register_command("music_set_roots", [](Call& c) -> Result<json> {
    music::set_roots(c.args.req<std::vector<std::string>>("roots"));
    return json(nullptr);
  });
  register_command("music_scan", [](Call& c) -> Result<json> {
    auto tracks = music::scan(c.args.req<std::vector<std::string>>("roots"));
    // Starting from an array makes a scan without tracks answer [] and not null.
    json out = json::array();
    for (const auto& t : tracks) out.push_back(music::to_json(t));
    return out;
  });
  register_command("youtube_search", [](Call& c) -> Result<json> {
    return answer_list(youtube::search(c.args.req<std::string>("query")));
  });
  register_command("youtube_oembed", [](Call& c) -> Result<json> {
    auto r = youtube::oembed(c.args.req<std::string>("url"));
    // The error text is passed on unchanged; the result is dereferenced only after this check.
    if (!r) return fail(r.error());
    return json(youtube::to_json(*r));
  });
  register_command("youtube_embed_url", [](Call&) -> Result<json> { return answer(youtube::embed_url()); });
  register_command("tts_voices",
                   [](Call& c) -> Result<json> { return answer(tts::voices(c.args.req<std::string>("url"))); });
  register_command("tts_speak", [](Call& c) -> Result<json> {
    auto url = c.args.req<std::string>("url");
    auto model = c.args.req<std::string>("model");
    auto voice = c.args.req<std::string>("voice");
    auto text = c.args.req<std::string>("text");
    auto speed = c.args.req<double>("speed");
    auto audio = tts::speak(url, model, voice, text, speed);
    if (!audio) return fail(audio.error());
    // Audio skips JSON encoding; only a failure takes the usual error path.
    return raw_bytes(*audio);
  });
  kokoro::register_commands();
}

}  // namespace varnel::media
