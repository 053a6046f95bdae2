// YouTube: the site's video search, oEmbed answers, and the loopback page
// that holds the site's embedded player for the interface's frame.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::youtube {

struct YouTubeResult {
  std::string id;
  std::string title;
  std::string author;
  std::uint32_t duration = 0;
};

struct YouTubeInfo {
  std::string title;
  std::string author;
  std::string thumbnail;
};

nlohmann::ordered_json to_json(const YouTubeResult& r);
nlohmann::ordered_json to_json(const YouTubeInfo& i);

// The site's web origin: VARNEL_YOUTUBE_ORIGIN when it is an https
// address or a loopback http one, else YouTube's own.
std::string web_origin();

// Appends the hits found in `v`, members visited in sorted order; a hit
// already listed (same id) is dropped.
void collect_videos(const nlohmann::json& v, std::vector<YouTubeResult>& out);

// "1:02:03" → 3723; none for a piece that is not a number.
std::optional<std::uint32_t> parse_length(std::string_view text);

Result<std::vector<YouTubeResult>> search(const std::string& query);
// Fails with exactly "unavailable" for a non-success status.
Result<YouTubeInfo> oembed(const std::string& url);

// Starts the page server on 127.0.0.1 (any port) the first time; the same
// "http://127.0.0.1:PORT/player" after that.
Result<std::string> embed_url();

// The page itself; `origins` are the interface's origins it obeys.
std::string embed_page(const std::vector<std::string>& origins);

}  // namespace varnel::youtube
