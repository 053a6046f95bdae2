// The house's directions: every #include of the program's own code points
// down, from a room to a room on a lower level. Rooms on one level stay out
// of each other but for the named pairs below, each with its reason, and a
// self-contained room uses only what its list names. Tests, benchmarks and
// fuzz harnesses are not checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Room {
  std::string prefix;  // path prefix from the source root, with a trailing '/'
  int level;
  // When not empty, the room may include only these (room prefixes, or
  // single headers) besides itself.
  std::vector<std::string> only = {};
};

// Lowest first. The longest matching prefix names a file's room.
const std::vector<Room> kRooms = {
    {"base/", 0},
    {"shell/", 1},  // the core: dispatcher, runtime, events, scheme
    {"shell/services/", 2},
    {"library/util/", 3},
    {"library/model/", 4},
    {"library/image/", 4},
    {"library/pages/", 5},
    {"library/archive/", 6},
    {"library/thumbs/", 6},
    {"library/reader/", 7},
    {"library/scan/", 8},
    {"library/trash/", 8},
    {"library/watch/", 9},
    {"library/", 10},  // registers every room's commands
    {"net/", 15},      // the HTTP server, clients and relay link, under every feature and host
    // The features, side by side.
    {"tools/organize/", 20},
    {"tools/optimize/", 20},
    {"tools/dedup/", 20},
    {"page_edit/", 20},
    {"translate/", 20},
    {"translate/ocr/", 20},
    {"translate/shape/", 20},
    {"mt/", 20},
    {"pemlox/", 20, {"base/"}},
    {"VarnelTranslate/", 20, {"base/"}},
    {"opds/", 20},
    {"share/", 20},
    {"sources/", 20},
    {"sources/net/", 20},
    {"media/", 20},
    {"config/", 20},
    // The file-manager extensions link nothing of the program but the ZIP
    // directory reader; the image-name rules are inline.
    {"quicklook/", 20, {"base/", "library/util/zip_directory.h", "library/model/names.h"}},
    // The hosts frame the features; nothing but the program builds on them.
    {"shell/hosts/desktop/", 30},
    {"shell/hosts/loopback/", 30},
    {"ui/", 30},
    {"app/", 40},
};

struct Pair {
  std::string from, to, why;
};

// Includes between rooms on one level.
const std::vector<Pair> kPairs = {
    {"translate/", "translate/ocr/", "the page pipeline starts from the recognised bubbles"},
    {"translate/", "translate/shape/", "translated bubbles carry their shapes and lettering"},
    {"translate/ocr/", "translate/shape/", "recognised bubbles are measured as shapes"},
    {"mt/", "pemlox/", "the offline-model worker runs its engine"},
    {"sources/", "sources/net/", "MangaDex covers are asked for through the sources' own client"},
    {"page_edit/", "sources/net/", "Add cover downloads from MangaDex's cover addresses"},
    {"sources/", "tools/organize/", "a series download packs its chapters with the organize packer and its names"},
    {"media/", "translate/", "the speech server's address follows the language-model server's \"/v1\" rule"},
    {"media/", "mt/", "the speech engine's package downloads through the offline models' client and file writes"},
    {"tools/dedup/", "page_edit/", "a duplicate delete keeps the pages it removes in the page editor's backup store"},
    {"shell/hosts/loopback/", "shell/hosts/desktop/", "the loopback host answers with the window's page origin"},
};

std::optional<Room> room_of(const std::string& path) {
  std::optional<Room> best;
  for (const auto& r : kRooms)
    if (path.starts_with(r.prefix) && (!best || r.prefix.size() > best->prefix.size())) best = r;
  return best;
}

bool named_pair(const Room& from, const Room& to) {
  for (const auto& p : kPairs)
    if (p.from == from.prefix && p.to == to.prefix) return true;
  return false;
}

// Why `file` may not include `header`; nothing when it may.
std::optional<std::string> violation(const std::string& file, const std::string& header) {
  auto from = room_of(file), to = room_of(header);
  if (!from || !to || from->prefix == to->prefix) return std::nullopt;
  const std::string what = file + " includes " + header + ": ";
  if (!from->only.empty()) {
    for (const auto& allowed : from->only)
      if (allowed.ends_with('/') ? header.starts_with(allowed) : header == allowed) return std::nullopt;
    return what + from->prefix + " is self-contained";
  }
  if (named_pair(*from, *to) || to->level < from->level) return std::nullopt;
  if (to->level == from->level) return what + from->prefix + " and " + to->prefix + " stand side by side";
  return what + from->prefix + " may not depend on " + to->prefix + ", which stands above it";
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
  std::set<std::string> tops;
  for (const auto& room : kRooms) tops.insert(room.prefix.substr(0, room.prefix.find('/') + 1));
  std::vector<std::string> found;
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::size_t files = 0;
  for (const auto& top : tops) {
    fs::path dir = root / top;
    if (!fs::is_directory(dir)) continue;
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
        if (!std::regex_search(line, m, include)) continue;
        const std::string header = m[1].str();
        if (auto why = violation(rel.generic_string(), header)) found.push_back(*why);
        // A header of the tree outside every room would slip past the rules.
        else if (!room_of(header) && fs::exists(root / header))
          found.push_back(rel.generic_string() + " includes " + header + ", which is in no room");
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

TEST(Layering, TheRulesRefuseWhatTheyShould) {
  struct Case {
    const char* file;
    const char* header;
    bool allowed;
  };
  const Case cases[] = {
      // Down the house.
      {"library/model/chapters.cpp", "library/util/dir_entries.h", true},
      {"library/commands.cpp", "library/scan/scan_commands.h", true},
      {"tools/dedup/delete.cpp", "library/archive/zip_writer.h", true},
      {"app/startup.cpp", "translate/commands.h", true},
      {"app/startup.cpp", "shell/hosts/loopback/hosts.h", true},
      {"shell/log.cpp", "base/utf8.h", true},
      // Up the house.
      {"library/model/chapters.cpp", "tools/organize/volume_stem.h", false},
      {"library/pages/pages.cpp", "library/reader/b64url.h", false},
      {"shell/dispatcher.cpp", "app/startup.h", false},
      {"shell/dispatcher.cpp", "shell/hosts/loopback/hosts.h", false},  // the core under its hosts
      {"shell/runtime.cpp", "shell/services/keep_awake.h", false},
      {"opds/server.cpp", "shell/hosts/loopback/loopback.h", false},  // a feature into a host
      // Side by side: only the named pairs.
      {"tools/optimize/run.cpp", "tools/dedup/scan.h", false},
      {"share/items.cpp", "opds/serving.h", false},
      {"page_edit/rewrite.cpp", "tools/organize/cbz_writer.h", false},
      {"translate/ocr/page.cpp", "page_edit/store.h", false},
      {"sources/net/web_client.cpp", "sources/mangadex.h", false},  // a pair goes one way
      {"translate/shape/lettering.cpp", "translate/ocr/bubble.h", false},
      {"mt/worker.cpp", "pemlox/engine.h", true},
      {"translate/translate_page.cpp", "translate/ocr/page.h", true},
      {"library/image/page_image.cpp", "library/model/names.h", false},
      {"library/scan/scan.cpp", "library/trash/trash.h", false},
      // Self-contained rooms.
      {"pemlox/model.cpp", "shell/log.h", false},
      {"pemlox/model.cpp", "base/utf8.h", true},
      {"VarnelTranslate/bridge.cpp", "shell/result.h", false},
      {"quicklook/archive/comic_archive.cpp", "shell/result.h", false},
      {"quicklook/archive/comic_archive.cpp", "library/pages/archive.h", false},
      {"quicklook/archive/comic_archive.cpp", "library/util/zip_directory.h", true},
      {"quicklook/archive/comic_archive.cpp", "library/util/dir_entries.h", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!violation(c.file, c.header).has_value(), c.allowed) << c.file << " → " << c.header;
}

TEST(Layering, EveryNamedPairStandsOnOneLevel) {
  for (const auto& p : kPairs) {
    auto from = room_of(p.from), to = room_of(p.to);
    ASSERT_TRUE(from && to && from->prefix == p.from && to->prefix == p.to) << p.from << " → " << p.to;
    EXPECT_EQ(from->level, to->level) << p.from << " → " << p.to << " needs no pair";
    EXPECT_FALSE(p.why.empty());
  }
}

}  // namespace
