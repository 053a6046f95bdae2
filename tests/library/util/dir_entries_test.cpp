// Folder reading: every entry once, with its type, whatever the folder's size.
#include "library/util/dir_entries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/library/fixture.h"

namespace varnel::library {
namespace {

using testing::TempDir;

// A name that turns up twice makes emplace return false, which fails the test instead of being
// hidden by the map. Names are copied into strings because the same Entry is filled again by each
// next call.
std::map<std::string, unsigned char> read_all(const std::filesystem::path& folder) {
  std::map<std::string, unsigned char> out;
  DirEntries dir(folder);
  DirEntries::Entry e;
  while (dir.next(e)) EXPECT_TRUE(out.emplace(std::string(e.name), e.d_type).second) << e.name;
  return out;
}

TEST(DirEntries, ListsEveryEntryOnceAtAnySize) {
  // From an empty folder to one many times larger than a single read.
  for (int count : {0, 1, 40, 3000}) {
    TempDir t;
    for (int i = 0; i < count; ++i) {
      auto name = "entry with a fairly long name " + std::to_string(i);
      // Every tenth entry is a folder: of 40 entries, numbers 0, 10, 20 and 30 are folders and the
      // other 36 are files.
      if (i % 10 == 0)
        std::filesystem::create_directory(t.path() / name);
      else
        std::ofstream(t.path() / name) << "x";
    }
    auto got = read_all(t.path());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    // The types are asked of a second reader with rebuilt entries, so the answer cannot depend on
    // where a listing stands.
    DirEntries dir(t.path());
    for (int i = 0; i < count; ++i) {
      auto it = got.find("entry with a fairly long name " + std::to_string(i));
      ASSERT_NE(it, got.end()) << i;
      DirEntries::Entry e{it->first, it->second};
      EXPECT_EQ(dir.is_dir(e), i % 10 == 0) << i;
      EXPECT_EQ(dir.is_file(e), i % 10 != 0) << i;
    }
    EXPECT_EQ(dir_has_any_entry(t.path()), count > 0);
  }
}

TEST(DirEntries, MissingFolderOrFileListsNothing) {
  TempDir t;
  std::ofstream(t.path() / "file") << "x";
  // A plain file cannot be opened as a folder, so it must behave just like a missing path: no
  // exception, no entries and no descriptor.
  for (auto p : {t.path() / "missing", t.path() / "file"}) {
    DirEntries dir(p);
    DirEntries::Entry e;
    EXPECT_FALSE(dir.ok()) << p;
    EXPECT_FALSE(dir.next(e)) << p;
    EXPECT_EQ(dir.fd(), -1) << p;
  }
}

}  // namespace
}  // namespace varnel::library
