// Every #include of the program's own code points down the house: a room
// includes itself and the rooms listed below it, never one above it, and
// rooms on one level stay out of each other. Tests, benchmarks and fuzz
// harnesses are not checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Room {
  std::string prefix;  // path prefix from the source root, with a trailing '/'
  int level;
};

// Lowest first. The longest matching prefix names a file's room.
const std::vector<Room> kRooms = {
    {"base/", 0},
    {"shell/", 1},
    {"net/", 2},  // the HTTP server, clients and relay link, under every host and feature
    {"shell/services/", 2},
    {"shell/hosts/", 3},
    {"library/util/", 4},
    {"sources/net/", 4},  // the MangaDex addresses and client, for the page editor too
    {"library/model/", 5},
    {"library/image/", 5},
    {"quicklook/", 6},  // takes the model's image names
    {"library/pages/", 6},
    {"library/archive/", 7},
    {"library/thumbs/", 7},
    {"library/reader/", 8},
    {"library/scan/", 9},
    {"library/trash/", 10},
    {"library/watch/", 11},
    {"library/", 12},
    {"tools/organize/", 13},
    {"pemlox/", 13},
    {"VarnelTranslate/", 13},
    {"tools/optimize/", 14},
    {"page_edit/", 14},
    {"mt/", 14},
    {"tools/dedup/", 15},  // advances the page-edit epoch after a delete
    {"translate/", 15},
    {"opds/", 15},
    {"share/", 16},
    {"sources/", 16},
    {"media/", 16},
    {"config/", 17},
    {"ui/", 17},
    {"app/", 18},
};

std::optional<Room> room_of(const std::string& path) {
  std::optional<Room> best;
  for (const auto& r : kRooms)
    if (path.starts_with(r.prefix) && (!best || r.prefix.size() > best->prefix.size())) best = r;
  return best;
}

// Why `file` may not include `header`; nothing when it may.
std::optional<std::string> violation(const std::string& file, const std::string& header) {
  auto from = room_of(file), to = room_of(header);
  if (!from || !to || from->prefix == to->prefix) return std::nullopt;
  // A room's own sub-rooms belong to it ("library/" registers every room's commands).
  if (to->prefix.starts_with(from->prefix)) return std::nullopt;
  if (to->level < from->level) return std::nullopt;
  return file + " includes " + header + ": " + from->prefix + " may not depend on " + to->prefix;
}

bool is_checked_source(const fs::path& rel) {
  auto ext = rel.extension();
  if (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp") return false;
  for (const auto& part : rel)
    if (part == "tests" || part == "bench" || part == "fuzz" || part == "node_modules" || part == "build") return false;
  return true;
}

TEST(Layering, EveryIncludePointsDown) {
  const fs::path root = VARNEL_SOURCE_DIR;
  std::vector<std::string> found;
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::size_t files = 0;
  for (const auto& room : kRooms) {
    fs::path dir = root / room.prefix;
    if (room.prefix.find('/') + 1 != room.prefix.size() || !fs::is_directory(dir)) continue;  // top-level folders
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      fs::path rel = fs::relative(it->path(), root);
      if (it->is_directory() && !is_checked_source(rel / "x.h")) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || !is_checked_source(rel)) continue;
      ++files;
      std::ifstream in(it->path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, include))
          if (auto why = violation(rel.generic_string(), m[1].str())) found.push_back(*why);
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_TRUE(found.empty()) << [&] {
    std::string all;
    for (const auto& f : found) all += f + "\n";
    return all;
  }();
}

TEST(Layering, UpwardAndSidewaysIncludesAreRefused) {
  struct Case {
    const char* file;
    const char* header;
    bool allowed;
  };
  const Case cases[] = {
      {"library/model/chapters.cpp", "library/util/dir_entries.h", true},
      {"library/model/chapters.cpp", "tools/organize/volume_stem.h", false},  // the library under a tool
      {"library/pages/pages.cpp", "library/reader/b64url.h", false},          // a lower room reaching up
      {"shell/dispatcher.cpp", "app/startup.h", false},
      {"tools/optimize/x.cpp", "tools/dedup/y.h", false},  // two tools on one level
      {"library/commands.cpp", "library/scan/scan_commands.h", true},
      {"app/startup.cpp", "translate/commands.h", true},
      {"shell/log.cpp", "base/utf8.h", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!violation(c.file, c.header).has_value(), c.allowed) << c.file << " → " << c.header;
}

}  // namespace
