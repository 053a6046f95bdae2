// What a Suwayomi server offers: its status and sources, source icons, the
// extension install, searches, a series' details and its chapter list.
// Each function makes its own requests through the given client and fails
// with the client layer's texts. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sources/suwayomi/conn.h"

namespace varnel::suwayomi {

struct PingResult {
  bool connected = false;
  std::optional<std::string> version;
  std::uint64_t sources = 0;
  std::optional<std::string> message;
};

struct SourceInfo {
  std::string id, name, lang, display_name, icon_url, base_url;
};

struct InstallResult {
  bool installed = false;
  std::string pkg_name;
  std::string name;
};

struct SearchManga {
  std::int64_t id = 0;
  std::string title, url, thumbnail_url;
  bool in_library = false;
};

struct MangaMeta {
  std::string title, author, artist, real_url;
};

struct ChapterPages {
  double number = 0;
  std::int64_t page_count = 0;
  std::string name;
};

json to_json(const PingResult& r);
json to_json(const SourceInfo& s);
json to_json(const InstallResult& r);
json to_json(const SearchManga& m);
json to_json(const MangaMeta& m);
json to_json(const ChapterPages& c);

inline constexpr const char* kDefaultPackage = "eu.kanade.tachiyomi.extension.en.weebcentral";

// Suwayomi's built-in source of files on its own disk.
bool is_local_source(const json& source);

PingResult ping(const Conn& c, Client& client);
Result<std::vector<SourceInfo>> sources(const Conn& c, Client& client);
// A "data:image/png;base64,…" URL of the icon at `path`, fitted into 64 × 64.
Result<std::string> icon_data(const Conn& c, Client& client, const std::string& path);

// A server-relative image ("/api/v1/manga/7/thumbnail") as one byte string:
// its media type, "\n", then the image's bytes. The type is the answer's
// Content-Type without parameters when it is an image/ type, else
// "image/" + the extension that ext_from_content_type names ("jpeg" for
// jpg). Absolute addresses are refused; credentials go only to the
// server's own origin.
Result<std::string> server_image(const Conn& c, Client& client, const std::string& path);

// The file name an "already exists" error names, ending in ".jar".
std::optional<std::string> jar_name_from_error(const std::string& message);
// One install request: (installed, name).
Result<std::pair<bool, std::string>> install_once(const Conn& c, Client& client, const std::string& package);
// Asks the server to read its extension stores' lists (fetchExtensions);
// fails only when the server cannot be reached or answers an HTTP error.
Result<void> fetch_extensions(const Conn& c, Client& client);
// Installs `package` (the default when blank), after fetch_extensions, as
// the server knows no extension before. On an "already exists"
// answer the named file is removed from `extensions` when given (only a
// plain .jar name that is a regular file directly inside, no link), then
// the install is asked once more.
Result<InstallResult> install_source(const Conn& c, Client& client, const std::optional<std::string>& package,
                                     const std::optional<std::filesystem::path>& extensions);
// Whether the connection is the program's own server, the only one whose
// extension files it may touch: the default address when empty, trailing
// "/" removed, localhost read as 127.0.0.1.
bool is_managed(const Conn& c);
// Whether `name` may be deleted from the extensions folder.
bool safe_jar_name(const std::string& name);

std::vector<SearchManga> search_rows(const json& answer);
Result<std::vector<SearchManga>> search(const Conn& c, Client& client, const std::string& source_id,
                                        const std::string& query);
Result<std::vector<SearchManga>> search_author(const Conn& c, Client& client, const std::string& source_id,
                                               const std::string& author);
Result<MangaMeta> manga_meta(const Conn& c, Client& client, std::int64_t manga_id, bool online);
Result<std::vector<ChapterPages>> chapter_pages(const Conn& c, Client& client, std::int64_t manga_id, bool online);

// A chapter number from "chapterNumber": a JSON number, or a decimal text
// read whole; none otherwise and for a value that is not finite.
std::optional<double> chapter_number(const json& entry);

}  // namespace varnel::suwayomi
