// The catalog server's route table, run after the access checks: the
// catalog (feeds, files, pages, covers; logged in the client log before
// they are served), the phone's queues, commands and state, and the lists
// the interface publishes. Runs on the request's thread and takes at most
// one state slot at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "opds/context.h"

namespace varnel::opds {

void route(net::Request& req, Ctx& ctx);

// The URL up to the first "?" or "#", trailing "/" removed.
std::string request_path(std::string_view url);
// The page= value of a page-streaming URL.
std::optional<std::uint64_t> page_param(std::string_view url);
// The value of `key`= in the URL cut at every "?" and "&".
std::optional<std::uint64_t> query_number(std::string_view url, char key);
// The volume number of a file name ("Series Vol. 03.cbz" gives 3).
std::optional<std::uint32_t> volume_number(std::string_view file_name);

// The reader and music states as the phone may see them: no "path", and
// music "art" only when it is an https address.
json public_reader(json reader);
json public_music(json music);

}  // namespace varnel::opds
