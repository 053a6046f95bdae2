// The backup store: manifests in both forms, ids, pruning and the history.
#include "page_edit/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "page_edit/undo.h"
#include "tests/page_edit/fixture.h"

namespace varnel::page_edit {
namespace {

using namespace varnel::testing;

class StoreTest : public PageEditTest {
 protected:
  void manifest_file(const std::string& id, const std::string& text) {
    write_bytes(store() / id / "manifest.json", text);
  }
};

TEST(Manifest, ReadingRules) {
  // An object entry needs original, zip and backup. The title, the maps, replaced_by and created
  // may be absent and then read as empty or false, so manifests without them still load.
  auto old = manifest_from_json(ojson::parse(R"({"entries":[{"original":"/a/b.cbz","zip":true,"backup":"0"}]})"));
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->title, "");
  EXPECT_TRUE(old->unremap.empty());
  EXPECT_FALSE(old->entries[0].replaced_by);
  EXPECT_FALSE(old->entries[0].created);
  // The three refusals: no entries list, an entry without backup, and an entry without original.
  EXPECT_FALSE(manifest_from_json(ojson::parse(R"({"title":"x"})")));
  EXPECT_FALSE(manifest_from_json(ojson::parse(R"({"entries":[{"original":"/a","zip":true}]})")));
  EXPECT_FALSE(manifest_from_json(ojson::parse(R"({"entries":[{"zip":true,"backup":""}]})")));
  // In the bare form the manifest is just its list of entries, and an entry is positional:
  // original, zip, replaced_by, created, backup.
  auto bare = manifest_from_json(ojson::parse(R"([["/a/b","false",null,false,"0"]])"));
  EXPECT_FALSE(bare);  // "false" is not a boolean
  bare = manifest_from_json(ojson::parse(R"([["/a/b",false,null,false,"0"]])"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->entries.size(), 1u);
  // The eight-element form is positional too, in the key order that to_json writes: title,
  // series_path, created, kept, deleted, entries, unremap, unchapter_map. The last element,
  // [[0,1]], is where the 1 checked below comes from.
  auto eight = manifest_from_json(ojson::parse(R"(["T","/s",5,2,1,[],[[1,2,3,4]],[[0,1]]])"));
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->title, "T");
  EXPECT_EQ(eight->unchapter_map[0][1], 1u);
}

TEST(Manifest, WrittenInKeyOrder) {
  Manifest m;
  m.title = "S \u00b7 VOL.1";
  m.entries.push_back({"/a/b.cbr", true, "/a/b.cbz", false, "/r/1/0"});
  m.unremap.push_back({0, 1, 0, 0});
  // The whole text is compared, so a reordered key fails here, and so does an empty field that is
  // left out.
  EXPECT_EQ(
      to_json(m).dump(),
      "{\"title\":\"S \u00b7 VOL.1\",\"series_path\":\"\",\"created\":0,\"kept\":0,\"deleted\":0,\"entries\":[{"
      "\"original\":\"/a/b.cbr\",\"zip\":true,\"replaced_by\":\"/a/b.cbz\",\"created\":false,\"backup\":\"/r/1/0\"}"
      "],\"unremap\":[[0,1,0,0]],\"unchapter_map\":[]}");
}

TEST_F(StoreTest, BackupCopiesOnlyTouchedFilesUnderTheirPositions) {
  auto s = series();
  write_bytes(s / "a.cbz", "A");
  write_bytes(s / "b.cbr", "B");
  write_bytes(s / "Ch" / "1.jpg", "one");
  write_bytes(s / "Ch" / "x.txt", "not an image");
  std::vector<FileRef> files = {{s / "a.cbz", true}, {s / "b.cbr", true}, {s / "Ch", false}};
  // Copies are named by position in the full file list, not in the touched list: b.cbr is copied
  // as "1" and Ch as "2", while the untouched a.cbz at position 0 gets no copy.
  auto id = backup(files, {s / "b.cbr", s / "Ch"}, {{s / "New.cbz", true}}, Manifest{});
  ASSERT_TRUE(id) << id.error();
  const fs::path b = store() / *id;
  EXPECT_FALSE(fs::exists(b / "0"));
  EXPECT_EQ(read_all(b / "1"), "B");
  EXPECT_EQ(read_all(b / "2" / "1.jpg"), "one");
  EXPECT_FALSE(fs::exists(b / "2" / "x.txt"));
  auto m = read_manifest(b);
  ASSERT_TRUE(m);
  // Two touched files plus one file that the edit will create. The .cbr names the .cbz of the same
  // stem as its replacement, the folder has none, and the created file has an empty backup because
  // there is nothing to copy yet.
  ASSERT_EQ(m->entries.size(), 3u);
  EXPECT_EQ(m->entries[0].replaced_by, (s / "b.cbz").string());
  EXPECT_FALSE(m->entries[1].replaced_by);
  EXPECT_TRUE(m->entries[2].created);
  EXPECT_EQ(m->entries[2].backup, "");
  // Two backups in one millisecond get distinct ids.
  auto again = backup(files, {s / "a.cbz"}, {}, Manifest{});
  auto third = backup(files, {s / "a.cbz"}, {}, Manifest{});
  ASSERT_TRUE(again && third);
  EXPECT_NE(*again, *third);
  // A copy that fails removes its folder.
  auto broken = backup({{s / "gone.cbz", true}}, {s / "gone.cbz"}, {}, Manifest{});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Backup failed: "));
  // The three are id, again and third; a fourth folder would mean that the failed copy left
  // something behind.
  EXPECT_EQ(backups(), 3u);
}

TEST_F(StoreTest, PruningKeepsTheFiveNewestAndIgnoresOtherNames) {
  // Seven backups are planted and five may stay, so 100 and 101 go and 102 to 106 remain.
  for (int id = 100; id <= 106; ++id) manifest_file(std::to_string(id), R"({"entries":[]})");
  // Neither name is a plain number, so pruning must neither count nor delete them; epoch in
  // particular is kept in the same folder as the backups.
  fs::create_directories(store() / "12x");
  write_bytes(store() / "epoch", "5");
  prune_backups();
  for (int id = 100; id <= 101; ++id) EXPECT_FALSE(fs::exists(store() / std::to_string(id)));
  for (int id = 102; id <= 106; ++id) EXPECT_TRUE(fs::exists(store() / std::to_string(id)));
  EXPECT_TRUE(fs::exists(store() / "12x"));
  EXPECT_TRUE(fs::exists(store() / "epoch"));
}

TEST_F(StoreTest, HistoryNewestFirstWithAvailability) {
  // The file v.cbz is never written, yet backup 100 must be available: what counts is that the
  // folder to restore into exists. /nowhere/at does not exist, so backup 200 is not available.
  auto s = series();
  manifest_file("100", "{\"title\":\"A\",\"created\":500,\"entries\":[{\"original\":\"" + (s / "v.cbz").string() +
                           "\",\"zip\":true,\"backup\":\"0\"}]}");
  manifest_file(
      "200", R"({"title":"B","created":500,"entries":[{"original":"/nowhere/at/all.cbz","zip":true,"backup":"0"}]})");
  manifest_file("300", R"([{"original":"v.cbz","zip":true,"backup":"0"}])");
  // The unreadable manifest and the folder abc are left out without failing the listing, which is
  // why three items are expected.
  manifest_file("400", "not json");
  fs::create_directories(store() / "abc");
  write_bytes(store() / "100" / "0", "12345");
  auto h = history_impl();
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->size(), 3u);
  EXPECT_EQ((*h)[2].id, "300");  // created from its folder name
  EXPECT_EQ((*h)[2].created, 300u);
  EXPECT_FALSE((*h)[2].available);  // "v.cbz" has no parent folder
  EXPECT_EQ((*h)[0].created, 500u);
  EXPECT_EQ((*h)[1].created, 500u);
  // Backups 100 and 200 share the created value 500, so their order is open and they are told
  // apart by id. Backup 300 sorts last because 300 is less than 500.
  const auto& a = (*h)[0].id == "100" ? (*h)[0] : (*h)[1];
  const auto& b = (*h)[0].id == "100" ? (*h)[1] : (*h)[0];
  EXPECT_TRUE(a.available);
  // The copy alone is 5 bytes, so a larger total shows that the manifest is counted as well.
  EXPECT_GT(a.bytes, 5u);
  EXPECT_EQ(a.files, 1u);
  EXPECT_FALSE(b.available);
}

TEST_F(StoreTest, NoStoreAndFreshStore) {
  auto fresh = history_impl();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->empty());
  // With no root set, a well-formed id reports the missing store, but a malformed or empty id is
  // refused first. Swapping those two checks would change the last two messages.
  library::set_page_edit_root_for_testing(std::nullopt);
  EXPECT_EQ(history_impl().error(), "Page editor isn't ready");
  EXPECT_EQ(backup({}, {}, {}, Manifest{}).error(), "Page editor isn't ready");
  EXPECT_EQ(undo_impl("123").error(), "Page editor isn't ready");
  EXPECT_EQ(undo_impl("12a").error(), "Nothing to undo");
  EXPECT_EQ(discard_impl("").error(), "Nothing to undo");
}

TEST_F(StoreTest, DiscardDropsTheBackupOnly) {
  manifest_file("100", R"({"entries":[]})");
  ASSERT_TRUE(discard_impl("100"));
  EXPECT_FALSE(fs::exists(store() / "100"));
  auto again = discard_impl("100");
  ASSERT_FALSE(again);
  // A second discard passes on the system's message for a missing folder, while undo has its own
  // wording for the same state.
  EXPECT_EQ(again.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(undo_impl("100").error(), "This edit can no longer be undone");
}

TEST_F(StoreTest, AnUndoThatFailsKeepsItsBackupAndCanBeRepeated) {
  auto s = series();
  write_bytes(s / "v.cbz", "edited");
  write_bytes(store() / "100" / "0", "original");
  // The first entry can be restored and the second has no copy, so the undo fails after v.cbz has
  // already been put back. The backup must then survive, because it is still needed for w.cbz.
  manifest_file("100", "{\"entries\":[{\"original\":\"" + (s / "v.cbz").string() +
                           "\",\"zip\":true,\"backup\":\"0\"},{\"original\":\"" + (s / "w.cbz").string() +
                           "\",\"zip\":true,\"backup\":\"missing\"}]}");
  auto first = undo_impl("100");
  ASSERT_FALSE(first);
  EXPECT_EQ(read_all(s / "v.cbz"), "original");  // the relative copy name read against its folder
  EXPECT_TRUE(fs::exists(store() / "100" / "manifest.json"));
  EXPECT_FALSE(fs::exists(s / "w.cbz.part"));
  write_bytes(store() / "100" / "missing", "w");
  // The repeat goes through both entries again, so restoring v.cbz a second time must be harmless.
  // Only this full success removes the folder.
  ASSERT_TRUE(undo_impl("100"));
  EXPECT_EQ(read_all(s / "w.cbz"), "w");
  EXPECT_FALSE(fs::exists(store() / "100"));
}

TEST(EpochInit, FirstCallSetsTheStore) {
  fs::path base = fs::temp_directory_path() / ("varnel-pe-init-" + std::to_string(::getpid()));
  fs::remove_all(base);
  write_bytes(base / "a" / "page-edits" / "epoch", "7");
  // The epoch text may carry a plus sign and a trailing newline.
  write_bytes(base / "b" / "page-edits" / "epoch", "+9\n");
  library::set_page_edit_root_for_testing(std::nullopt);
  library::init_page_epoch(base / "a");
  EXPECT_EQ(library::EDIT_EPOCH.load(), 7u);
  // A second call loads the epoch of the new base, 9, but the store root stays with the first one.
  // The root therefore has to be cleared above for the first call to set it.
  library::init_page_epoch(base / "b");
  EXPECT_EQ(library::EDIT_EPOCH.load(), 9u);
  EXPECT_EQ(library::page_edit_store_root(), base / "a" / "page-edits");
  library::set_page_edit_root_for_testing(std::nullopt);
  fs::remove_all(base);
}

}  // namespace
}  // namespace varnel::page_edit
