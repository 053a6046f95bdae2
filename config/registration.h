// The tracking sites' client registration values a user (or a test) keeps
// in "tracking.json" of the program's configuration folder
// ($XDG_CONFIG_HOME/com.varnel.desktop), for a program built without them:
//   {"anilistClientId": "…", "malClientId": "…", "shikimoriClientId": "…",
//    "shikimoriClientSecret": "…", "kitsuClientId": "…", "kitsuClientSecret": "…"}
// The interface uses a site's values only where its build carries none for
// that site. The file is read on each call and never written; a missing
// file is no error. Problems are logged naming the file and the key, never
// a value or the file's text: the secrets stay out of every log. Any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::app_config {

struct Registration {
  std::string anilist_client_id;
  std::string mal_client_id;
  std::string shikimori_client_id;
  std::string shikimori_client_secret;
  std::string kitsu_client_id;
  std::string kitsu_client_secret;
};

// The values of `file`; an unreadable or malformed file gives none, an
// unusable entry leaves only its own key empty.
Registration read_registration(const std::filesystem::path& file);

// The values of the configuration folder's file, empty without one.
Registration local_registration();

// Under the interface's names (anilistClientId …), every key present.
nlohmann::ordered_json to_json(const Registration& r);

}  // namespace varnel::app_config
