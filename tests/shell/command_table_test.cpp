// The command contract checked from both sides: the interface's generated
// map (ui/src/platform/commands.ts, written from the table by the build) and
// the program's table must each agree with the documented list below. A
// change of a row here is a change of the wire contract.
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace varnel {
namespace {

// name | argument keys in decode order (+injected) | mode, by area.
const char* kContract = R"(
## Application shell, 12 commands
| `restart_app` | — (+app) | sync |
| `open_folder` | `path` | sync |
| `cpu_count` | — | sync |
| `device_id` | — | sync |
| `set_close_to_tray` | `enabled` (+state) | sync |
| `open_file_target` | `file`, `seriesPath` | async, blocking pool |
| `take_open_files` | — (+state) | sync |
| `set_keep_awake` | `on` | sync |
| `sys_stats` | — | sync |
| `net_mount` | `url`, `user` | async, blocking pool |
| `net_check_ports` | `host`, `ports` | async, blocking pool |
| `library_root_info` | `roots` | async, blocking pool |
## Ours beside the table: the credential store, 3 commands
| `credential_get` | `name` | async, blocking pool |
| `credential_set` | `name`, `value` | async, blocking pool |
| `credential_delete` | `name` | async, blocking pool |
## Ours beside the table: the interface's outside addresses and local registration values, 2 commands
| `app_origins` | — | sync |
| `tracking_registration` | — | async, blocking pool |
## Library core, 24 commands
| `library_scan_begin` | — | sync |
| `library_scan_stop` | — | sync |
| `list_subfolders` | `path` | async, blocking pool |
| `scan_library` | `root` (+app) | async, blocking pool |
| `scan_library_stat` | `root`, `only` | async, blocking pool |
| `scan_series` | `path` | async, blocking pool |
| `scan_series_paths` | `root`, `paths` (+app) | async, blocking pool |
| `scan_series_paths_shallow` | `root`, `paths` (+app) | async, blocking pool |
| `loose_chapter_series` | `roots` | async, blocking pool |
| `series_thumb_urls` | `paths` | sync |
| `chapter_thumb_urls` | `path`, `indices` | sync |
| `set_thumb_cache_limit` | `mb` | sync |
| `thumb_cache_stats` | — | async, blocking pool |
| `prime_series_covers` | `paths` | async, blocking pool |
| `library_insights` | `root` | async, blocking pool |
| `chapter_count` | `path` | async, blocking pool |
| `chapter_numbers` | `path` | async, blocking pool |
| `reader_page` | `path`, `chapterIndex`, `pageIndex` | async, blocking pool |
| `reader_chapters` | `path` | async, blocking pool |
| `chapter_page_landscape` | `path`, `chapterIndex` | async, blocking pool |
| `series_volumes` | `path` | async, blocking pool |
| `library_bytes` | `root` | async, blocking pool |
| `delete_series` | `libraryRoots`, `paths` | async, blocking pool |
| `watch_library` | `roots` (+app) | async, blocking pool |
## Ours beside the table: the changes the watcher reported, 1 command
| `take_library_changes` | — (+app) | sync |
## Organize and flows, 11 commands
| `organize_candidates` | `root` | async, blocking pool |
| `organize_series` | `path`, `perVolume`, `format`, `nameTemplate`, `threads` (+app) | async, blocking pool |
| `add_volume_covers` | `path`, `title`, `files` (+app) | async, blocking pool |
| `organize_by_plan` | `path`, `plan`, `format`, `nameTemplate` (+app) | async, blocking pool |
| `plan_completeness` | `path`, `plan` | async, blocking pool |
| `undo_organize` | `path`, `files` | async, blocking pool |
| `flow_rename_path` | `path`, `newName` | async, blocking pool |
| `flow_move_path` | `path`, `destDir` | async, blocking pool |
| `flow_copy_path` | `path`, `destDir` | async, blocking pool |
| `flow_free_space` | `path` | async, blocking pool |
| `flow_write_metadata` | `seriesPath`, `jsonText` | async, blocking pool |
## Ours beside the table: what runs killed part-way left behind, 1 command
| `recover_interrupted_runs` | — | async, blocking pool |
## Optimize and duplicates, 11 commands
| `cancel_dedup` | — | sync |
| `delete_duplicate_pages` | `selections` | async, blocking pool |
| `dedup_page_image` | `chapterPath`, `entry`, `inArchive` | async, blocking pool |
| `optimize_images` | `path`, `format`, `maxWidth`, `maxHeight`, `quality`, `grayscale`, `threads`, `only` (+app) | async, blocking pool |
| `optimize_units` | `path` | async, blocking pool |
| `cancel_optimize` | — | sync |
| `scan_series_duplicates` | `path`, `exact`, `similar`, `threshold`, `threads` (+app) | async, blocking pool |
| `undo_optimize` | `outputDir` | async, blocking pool |
| `analyze_images` | `path` | async, blocking pool |
| `optimize_target` | `path` | async, blocking pool |
| `preview_optimization` | `path`, `format`, `maxWidth`, `maxHeight`, `quality`, `grayscale` | async, blocking pool |
## Page editor, 11 commands
| `page_trim_suggest` | `path`, `indices`, `items` | async, blocking pool |
| `discard_page_edit` | `undoId` | async, blocking pool |
| `page_edit_history` | — | async, blocking pool |
| `undo_page_edit` | `undoId` | async, blocking pool |
| `cover_url_preview` | `url` | async, blocking pool |
| `cover_file_preview` | `file` | async, blocking pool |
| `set_volume_cover` | `path`, `indices`, `url`, `file`, `title` | async, blocking pool |
| `volume_cover_info` | `path`, `indices` | async, blocking pool |
| `apply_page_edits` | `path`, `indices`, `sig`, `keep`, `title` (+app) | async, blocking pool |
| `page_edit_units` | `path` | async, blocking pool |
| `page_edit_info` | `path`, `indices` | async, blocking pool |
## Page translation, 6 commands
| `ocr_page` | `path`, `chapterIndex`, `pageIndex`, `rtl`, `lang` | async, blocking pool |
| `translate_page` | `path`, `chapterIndex`, `pageIndex`, `rtl`, `source`, `target`, `glossary`, `llm`, `offline`, `sourceName`, `targetName`, `force` | async, blocking pool |
| `translation_status` | `source`, `target` | async, blocking pool |
| `open_translation_settings` | — | sync |
| `translation_prepare` | `source`, `target` | async, blocking pool |
| `translation_languages` | `source` | async, blocking pool |
## Translation context, history and learning, 14 commands
| `learn_lookup` | `text`, `sentence`, `source`, `target`, `sourceName`, `targetName`, `llm`, `offline`, `brief` | async, blocking pool |
| `llm_models` | `url` | async, blocking pool |
| `translation_context` | `series` | async, blocking pool |
| `save_translation_context` | `series`, `summary`, `characters`, `notes` | async, blocking pool |
| `clear_translation_context` | `series` | async, blocking pool |
| `learn_translation_context` | `series`, `llm`, `glossary` | async, blocking pool |
| `resolve_translation_suggestion` | `series`, `from` | async, blocking pool |
| `translation_history_stats` | `series` | async, blocking pool |
| `clear_translation_history` | `series` | async, blocking pool |
| `translation_history_total` | — | async, blocking pool |
| `clear_all_translation_history` | — | async, blocking pool |
| `translation_history_list` | — | async, blocking pool |
| `translation_history_detail` | `series` | async, blocking pool |
| `edit_saved_translation` | `series`, `chapter`, `page`, `source`, `target`, `engine`, `index`, `text` | async, blocking pool |
## Translation engines, 4 commands
| `offline_mt_status` | `source`, `target` | async, blocking pool |
| `offline_mt_languages` | `source` | async, blocking pool |
| `offline_mt_install` | `source`, `target` (+app) | async, blocking pool |
| `offline_mt_remove` | — | async, blocking pool |
## Device share, 12 commands
| `share_clear_finished` | — (+state) | sync |
| `share_cancel` | `id` (+state) | sync |
| `share_send` | `peerId`, `items` (+state) | async |
| `share_series_items` | `path`, `title` | async, blocking pool |
| `share_respond` | `id`, `accept` (+state) | sync |
| `share_transfers` | — (+state) | sync |
| `share_incoming` | — (+state) | sync |
| `share_peers` | — (+state) | sync |
| `share_set_roots` | `roots` (+state) | sync |
| `share_status` | — (+state) | sync |
| `share_stop` | — (+state) | sync |
| `share_start` | `name`, `roots` (+app, state) | sync |
## Ours beside the table: forgetting a trusted device, 1 command
| `share_forget_device` | `id` (+state) | sync |
## OPDS server and remote access, 18 commands
| `opds_tunnel_status` | — (+state) | sync |
| `opds_tunnel_stop` | — (+state) | sync |
| `opds_tunnel_start` | `token`, `relayUrl`, `localPort`, `username`, `password` (+state) | sync |
| `opds_set_music_state` | `music` (+state) | sync |
| `opds_set_reader_state` | `reader` (+state) | sync |
| `opds_set_tools` | `tools` (+state) | sync |
| `opds_set_library_meta` | `organizable` (+state) | sync |
| `opds_set_tasks` | `items` (+state) | sync |
| `opds_set_downloads` | `items` (+state) | sync |
| `opds_set_activity` | `items` (+state) | sync |
| `opds_take_tasks` | — (+state) | sync |
| `opds_take_controls` | — (+state) | sync |
| `opds_take_downloads` | — (+state) | sync |
| `opds_clients` | — (+state) | sync |
| `opds_qr` | `url` | sync |
| `opds_status` | — (+state) | sync |
| `opds_stop` | — (+state) | sync |
| `opds_start` | `roots`, `port`, `username`, `password`, `bind` (+app, state) | sync |
## Ours beside the table: the server password in the system keyring, 2 commands
| `opds_password_get` | — | async, blocking pool |
| `opds_password_set` | `password` | async, blocking pool |
## Manga sources, 19 commands
| `resolve_volume_covers` | `seriesName`, `volCount`, `vols` | async |
| `suwayomi_uninstall` | — (+app) | async |
| `suwayomi_update` | — (+app) | async |
| `suwayomi_check_update` | — (+app) | async |
| `suwayomi_idle_stop` | — | async |
| `suwayomi_managed_stop` | — | async |
| `suwayomi_install_and_start` | — (+app) | async |
| `suwayomi_managed_status` | — (+app) | async |
| `suwayomi_cancel_download` | — | sync |
| `redownload_names` | `libraryRoot`, `seriesName`, `chapters`, `volumes`, `format`, `nameTemplate`, `volumesInRoot` | sync |
| `suwayomi_download_series` | `baseUrl`, `username`, `password`, `mangaId`, `libraryRoot`, `seriesName`, `plan`, `format`, `nameTemplate`, `deleteLoose`, `raw`, `chaptersFolder`, `volumesInRoot`, `force` (+app) | async, blocking pool |
| `suwayomi_manga_meta` | `baseUrl`, `username`, `password`, `mangaId`, `online` | async |
| `suwayomi_chapter_pages` | `baseUrl`, `username`, `password`, `mangaId`, `online` | async |
| `suwayomi_search_author` | `baseUrl`, `username`, `password`, `sourceId`, `author` | async |
| `suwayomi_search` | `baseUrl`, `username`, `password`, `sourceId`, `query` | async |
| `suwayomi_install_source` | `baseUrl`, `username`, `password`, `pkgName` (+app) | async |
| `suwayomi_icon_data` | `baseUrl`, `username`, `password`, `path` | async |
| `suwayomi_sources` | `baseUrl`, `username`, `password` | async |
| `suwayomi_ping` | `baseUrl`, `username`, `password` | async |
## Ours beside the table: a server image as raw bytes, 1 command
| `suwayomi_image` | `baseUrl`, `username`, `password`, `path` | async |
## Speech and media, 13 commands
| `tts_voices` | `url` | async |
| `tts_speak` | `url`, `model`, `voice`, `text`, `speed` | async |
| `kokoro_status` | — (+app) | sync |
| `kokoro_install` | — (+app) | async |
| `kokoro_remove` | — (+app) | sync |
| `kokoro_speak` | `text`, `voice`, `speed` (+app) | async, blocking pool |
| `youtube_search` | `query` | async |
| `youtube_oembed` | `url` | async |
| `youtube_embed_url` | — | sync |
| `music_scan` | `roots` | async, blocking pool |
| `music_set_roots` | `roots` | sync |
| `discord_presence_status` | — | sync |
| `discord_presence_set` | `activity` | sync |
)";

// One documented command in a form the tests can compare. contract() builds the rows in the order
// of the text, and the tests match them by position, so the order of the commands is checked along
// with their content.
struct Row {
  std::string name;
  // Only the keys the caller sends, in decode order. They are compared as a sequence, so two
  // swapped keys fail. Injected values go to the two flags below instead, because the interface's
  // map does not list them.
  std::vector<std::string> keys;
  bool app = false;
  bool state = false;
  // The short word that mode_name() gives for the table's enum; "async, blocking pool" in the text
  // is "blocking" here.
  std::string mode;  // "sync", "async" or "blocking"
};

// Collects the first capture group of each match, in text order, so `item` must have a group. Text
// without a match gives an empty list, which is how a command without keys comes out. The results
// are copies and do not depend on `text` after the call.
std::vector<std::string> quoted(const std::string& text, const std::regex& item) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Reads kContract line by line. A heading closes the area before it and opens the next, a table
// row becomes a Row, and other text fails the test. The checks in here do not stop the parsing; a
// failure is recorded against whichever test made the call.
std::vector<Row> contract() {
  // The greedy `.*` runs to the last comma, so a title may hold commas itself: "Translation
  // context, history and learning, 14 commands" yields 14. The optional s admits "1 command".
  static const std::regex area(R"(^## .*, (\d+) commands?$)");
  // Name, keys and mode, the three cells of a row. A cell cannot hold a `|`, and the match covers
  // the whole line, so a row with a cell too many or too few is reported as unreadable.
  static const std::regex row(R"(^\| `(\w+)` \| ([^|]*) \| ([^|]*) \|$)");
  static const std::regex key("`(\\w+)`");
  std::vector<Row> rows;
  std::istringstream in(kContract);
  std::string line;
  // The index of the open area's first row and the count its heading promises. A size of 0 means
  // that no heading has been read yet.
  std::size_t area_start = 0, area_size = 0;
  // Compares the rows read since the heading with its count. The first area starts at 0 and
  // promises 12, so 12 rows must be there when the second heading comes; that one starts at 12 and
  // promises 3, so the third must find 15. A row added without changing its heading fails here.
  auto close_area = [&] { EXPECT_EQ(rows.size() - area_start, area_size) << "area before row " << rows.size(); };
  std::smatch m;
  while (std::getline(in, line)) {
    // The raw string starts with a newline right after its opening parenthesis, so the first line
    // read is empty.
    if (line.empty()) continue;
    if (std::regex_match(line, m, area)) {
      // The first heading has no area before it to close.
      if (area_size) close_area();
      area_start = rows.size();
      area_size = std::stoul(m[1]);
      continue;
    }
    // Reported rather than skipped, so that a mistyped row is named in the output and does not
    // just show up later as a wrong count. Parsing goes on, and one run lists all such lines.
    if (!std::regex_match(line, m, row)) {
      ADD_FAILURE() << "unreadable contract line: " << line;
      continue;
    }
    Row r;
    r.name = m[1];
    std::string keys = m[2], mode = m[3];
    // Splits the cell at the injected part. For `share_start` the cell is "`name`, `roots` (+app,
    // state)": `inj` becomes "(+app, state)" and sets both flags, and `keys` is cut to the part
    // before it. The flags are looked for in `inj` alone, so a key whose name contains "app" or
    // "state" cannot set them.
    auto paren = keys.find("(+");
    if (paren != std::string::npos) {
      std::string inj = keys.substr(paren);
      r.app = inj.find("app") != std::string::npos;
      r.state = inj.find("state") != std::string::npos;
      keys.resize(paren);
    }
    // A dash in the cell has no backticks, so it gives an empty list.
    r.keys = quoted(keys, key);
    // An unknown mode keeps its text behind a question mark. It then equals none of the three
    // words mode_name() has for the enumerators, and the failed comparison shows what was written.
    r.mode = mode == "sync"                   ? "sync"
             : mode == "async"                ? "async"
             : mode == "async, blocking pool" ? "blocking"
                                              : "?" + mode;
    rows.push_back(r);
  }
  // No heading follows the last area, so the loop never closes it. Without this call its count
  // would go unchecked.
  close_area();
  return rows;
}

// CommandKeys of the generated interface map, in file order.
std::vector<std::pair<std::string, std::vector<std::string>>> generated_map() {
  std::ifstream in(VARNEL_SOURCE_DIR "/ui/src/platform/commands.ts");
  // The test goes on after this failure: reading from a stream that did not open yields no lines,
  // the list stays empty, and the size check of the caller stops the test.
  EXPECT_TRUE(in) << "no ui/src/platform/commands.ts";
  // One command per line, indented by two spaces: `  open_file_target: ["file", "seriesPath"];`
  // gives the name and, through `key`, the two keys. Empty brackets give no keys. A change in how
  // the build lays out these lines must be matched here.
  static const std::regex entry(R"(^  (\w+): \[(.*)\];$)");
  static const std::regex key("\"(\\w+)\"");
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::string line;
  // Set by the exact opening line of the interface and ended by a closing brace at the start of a
  // line. Lines outside that block are passed over, but inside it a line that is no entry fails
  // the test. If the opening line changes, nothing is collected and the size check of the caller
  // fails.
  bool inside = false;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line == "export interface CommandKeys {")
      inside = true;
    else if (inside && line == "}")
      break;
    else if (inside && std::regex_match(line, m, entry))
      out.emplace_back(m[1], quoted(m[2], key));
    else if (inside)
      ADD_FAILURE() << "unreadable map line: " << line;
  }
  return out;
}

// Puts the table's enum into the words Row uses, so that a mismatch prints readable text. The
// switch has no default, which lets a compiler warn when an enumerator is added but not handled
// here.
std::string mode_name(Mode m) {
  switch (m) {
    case Mode::Sync:
      return "sync";
    case Mode::Async:
      return "async";
    case Mode::Blocking:
      return "blocking";
  }
  // Reached only by a value outside the cases above, which an enum variable can hold.
  return "?";
}

// The generated map carries names and keys but no modes or injections, so only those two are
// compared here; the next test covers the rest against the program's own table.
TEST(CommandTable, InterfaceMapHasTheContractsNamesAndKeys) {
  auto want = contract();
  auto got = generated_map();
  // Stops the test on a mismatch, as the loop indexes both lists by the same `i` and would read
  // past the end of a shorter one.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Does not stop at the first difference, so one run shows each row that is off. A single
    // command in the wrong place can therefore report several rows.
    EXPECT_EQ(got[i].first, want[i].name) << "row " << i;
    EXPECT_EQ(got[i].second, want[i].keys) << want[i].name;
  }
}

TEST(CommandTable, ProgramTableHasTheContractsModesAndInjections) {
  auto want = contract();
  auto table = command_table();
  ASSERT_EQ(table.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& c = table[i];
    // Unlike the checks below, this one ends the test: once a name is out of step, the remaining
    // comparisons would set unrelated commands against each other.
    ASSERT_EQ(c.name, want[i].name) << "row " << i;
    // Copied into the row's type, so that count, order and spelling are compared in one step.
    EXPECT_EQ(std::vector<std::string>(c.keys.begin(), c.keys.end()), want[i].keys) << c.name;
    EXPECT_EQ(mode_name(c.mode), want[i].mode) << c.name;
    EXPECT_EQ(c.app, want[i].app) << c.name;
    EXPECT_EQ(c.state, want[i].state) << c.name;
  }
}

// Works on the program's table alone, with totals written out by hand. A command added, removed or
// moved to another mode needs these numbers changed as well as the contract text.
TEST(CommandTable, CountsNamesAndModes) {
  std::set<std::string_view> names;
  int sync = 0, async = 0, blocking = 0;
  for (const auto& c : command_table()) {
    // insert() reports false for a name already in the set.
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    // The two limits must enclose each name in the table, so a command with a shorter or longer
    // name needs them moved too.
    EXPECT_GE(c.name.size(), kMinNameLength);
    EXPECT_LE(c.name.size(), kMaxNameLength);
    // Each comparison adds 1 or 0, so a command counts in the one total that fits its mode.
    sync += c.mode == Mode::Sync;
    async += c.mode == Mode::Async;
    blocking += c.mode == Mode::Blocking;
  }
  // The three mode totals add up to this number: 55 + 23 + 88 = 166. It is also the sum of the
  // counts in the contract's headings.
  EXPECT_EQ(names.size(), 166u);
  EXPECT_EQ(sync, 55);
  EXPECT_EQ(async, 23);
  EXPECT_EQ(blocking, 88);
}

TEST(CommandTable, FindsOnlyExactNames) {
  // Without one name that is found, a lookup that returned null for everything would pass. The
  // names below are near misses: a letter too many, another case, a letter too few, nothing at
  // all, a bare prefix and an overlong one.
  EXPECT_NE(find_command("reader_page"), nullptr);
  for (const char* name :
       {"reader_pages", "Reader_page", "reader_pag", "", "cpu", "x_very_long_name_that_is_no_command"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace varnel
