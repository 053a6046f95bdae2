// Where the MangaDex calls go: the API origin, the cover-image base, the
// prefix every cover download must begin with, and an extra CA file.
//
// Each has its real value and can be overridden by an environment variable
// (read on every call), as the tests do with a fake host on 127.0.0.1:
//   VARNEL_MANGADEX_API           "https://api.mangadex.org"
//   VARNEL_MANGADEX_COVERS        "https://uploads.mangadex.org/covers"
//   VARNEL_MANGADEX_COVER_PREFIX  "https://uploads.mangadex.org/"
//   VARNEL_MANGADEX_CA_FILE       none (the system's store)
// An address override that is not "https://" followed by a host is ignored,
// so certificate checks can never be turned off this way. Any thread.
#pragma once

#include <string>

namespace varnel::sources {

std::string mangadex_api_origin();
std::string mangadex_cover_base();
std::string mangadex_cover_prefix();
// Empty for the system's store.
std::string mangadex_ca_file();

}  // namespace varnel::sources
