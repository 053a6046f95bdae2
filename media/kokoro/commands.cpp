// The built-in speech engine's commands.
#include "media/kokoro/commands.h"

#include "media/kokoro/engine.h"
#include "media/kokoro/install.h"
#include "shell/dispatcher.h"

namespace varnel::kokoro {

namespace {
// A build without a digest for every package can never install the engine:
// its status says so instead of offering a download that must fail.
bool has_digests() {
  for (const auto& p : packages())
    if (p.sha256.size() != 64) return false;
  return true;
}

Result<json> status_json(Result<Status> s) {
  if (!s) return fail(s.error());
  std::string reason;
  if (!has_digests())
    reason = "This build has no built-in voices.";
  else if (!s->supported)
    reason = "The built-in voices need Node and the speech runtime package on this computer.";
  if (!reason.empty()) s->supported = false;
  json j = *s;
  if (!reason.empty()) j["reason"] = reason;
  return j;
}
}  // namespace

void register_commands() {
  register_command("kokoro_status", [](Call&) -> Result<json> { return status_json(status()); });
  register_command("kokoro_install", [](Call& c) -> Result<json> {
    App& app = c.app;
    return status_json(install([&app](const Progress& p) { app.emit("kokoro:install", json(p)); }));
  });
  register_command("kokoro_remove", [](Call&) -> Result<json> { return status_json(remove()); });
  register_command("kokoro_speak", [](Call& c) -> Result<json> {
    auto text = c.args.req<std::string>("text");
    auto voice = c.args.req<std::string>("voice");
    auto speed = c.args.req<double>("speed");
    auto audio = speak(text, voice, static_cast<float>(speed));
    if (!audio) return fail(audio.error());
    return raw_bytes(*audio);
  });
}

}  // namespace varnel::kokoro
