// The music library: the folders the `music` scheme may serve, the walk
// over a set of folders, one file's tags and length, a folder's picture.
// Nothing is cached: every scan reads the folders again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel::music {

struct Track {
  std::string path;
  std::string src;
  std::string art;
  std::string title;
  std::string artist;
  std::string album;
  std::string album_artist;
  std::uint32_t track = 0;
  std::uint32_t disc = 0;
  double duration = 0;
  std::uint64_t mtime = 0;
};

nlohmann::ordered_json to_json(const Track& t);

// Replaces the served folders whole; stored as given.
void set_roots(std::vector<std::string> roots);
std::vector<std::string> roots();

// One of the eleven audio extensions, ASCII case ignored.
bool is_audio(const std::filesystem::path& p);

// Appends the audio files under `dir`, depth first in directory order;
// dot names and symbolic links are skipped, unreadable entries too.
void walk(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// Never fails: a file the tag reader rejects keeps its stem as title.
Track read_track(const std::filesystem::path& p);

// The preferred cover picture in `dir` ("cover.jpg", "cover.png", …).
std::optional<std::filesystem::path> folder_art(const std::filesystem::path& dir);

// Every listed file of every root, in listing order, read in parallel.
std::vector<Track> scan(const std::vector<std::string>& roots);

// "music://localhost/?p=" + the path's bytes in unpadded URL-safe Base64.
std::string src_url(const std::string& path_bytes);

struct Picture {
  std::string bytes;
  std::string mime;  // empty when the picture declares none
};

// The first picture of the file's chosen tag, when it opens and has one.
std::optional<Picture> embedded_picture(const std::filesystem::path& p);

}  // namespace varnel::music
