// What the desktop host does with URLs from outside the page: URLs the
// system opens the program with, and links the page tries to follow.
// Pure functions, callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::desktop {

// One delivery from the system, split in two: local files (file: URLs
// with no host or "localhost", decoded into paths) go to the open-files
// queue; URLs of the program's own scheme (`link_scheme`, lower case) go to
// the "deep-link" event as their normalised text. Everything else (other
// schemes, URLs that do not parse, file: URLs of another host) is dropped.
struct OpenedUrls {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> links;
};
OpenedUrls sort_opened(const std::vector<std::string>& urls, std::string_view link_scheme = "varnel");

// The origin ("scheme://host[:port]") of an absolute URL, lower-cased
// scheme and host; nothing for a URL that does not parse or has no host.
std::optional<std::string> origin_of(std::string_view url);

// The schemes the system opener takes from page links.
bool opener_allows(std::string_view url);

}  // namespace varnel::desktop
