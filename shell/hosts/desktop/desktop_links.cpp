/*
 * Judges addresses by their parsed scheme and host instead of by text prefix. sort_opened() splits
 * a launch's URLs into links and local files, origin_of() reduces an address to a comparable
 * origin, and opener_allows() accepts four schemes. Text that does not parse as a URI is skipped
 * or refused.
 */
#include "shell/hosts/desktop/desktop_links.h"

#include <algorithm>
#include <boost/url.hpp>
#include <cctype>

namespace varnel::desktop {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower() is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

OpenedUrls sort_opened(const std::vector<std::string>& urls, std::string_view link_scheme) {
  OpenedUrls out;
  for (const auto& text : urls) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) continue;
    boost::urls::url u(*parsed);
    std::string scheme = lower(u.scheme());
    // Only the URL's side is lowered, so link_scheme must be given in lower case.
    if (scheme == link_scheme) {
      u.normalize();
      out.links.emplace_back(u.buffer());
      continue;
    }
    if (scheme != "file") continue;
    std::string host = lower(u.encoded_host().decode());
    if (!host.empty() && host != "localhost") continue;
    // path() undoes percent-encoding, so %20 becomes a space.
    std::string path = u.path();
    if (path.empty() || path.front() != '/') continue;
    out.files.emplace_back(path);
  }
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  std::string origin = lower(parsed->scheme()) + "://" + lower(parsed->encoded_host().decode());
  // A default port is kept, so an address with :443 differs from one without.
  if (parsed->has_port()) origin += ":" + std::string(parsed->port());
  return origin;
}

bool opener_allows(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string s = lower(parsed->scheme());
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace varnel::desktop
