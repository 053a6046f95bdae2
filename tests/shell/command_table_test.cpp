// The command table as the interface relies on it: name | keys in decode
// order | injected | mode. A change here is a change of the wire contract.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "shell/command_table.h"

namespace varnel {
namespace {

const char* kExpected = R"(
restart_app | - | app | sync
open_folder | path | - | sync
cpu_count | - | - | sync
device_id | - | - | sync
set_close_to_tray | enabled | state | sync
open_file_target | file,seriesPath | - | blocking
take_open_files | - | state | sync
set_keep_awake | on | - | sync
sys_stats | - | - | sync
net_mount | url,user | - | blocking
net_check_ports | host,ports | - | blocking
library_root_info | roots | - | blocking
library_scan_begin | - | - | sync
library_scan_stop | - | - | sync
list_subfolders | path | - | blocking
scan_library | root | app | blocking
scan_library_stat | root,only | - | blocking
scan_series | path | - | blocking
scan_series_paths | root,paths | app | blocking
scan_series_paths_shallow | root,paths | app | blocking
loose_chapter_series | roots | - | blocking
series_thumb_urls | paths | - | sync
chapter_thumb_urls | path,indices | - | sync
set_thumb_cache_limit | mb | - | sync
thumb_cache_stats | - | - | blocking
prime_series_covers | paths | - | blocking
library_insights | root | - | blocking
chapter_count | path | - | blocking
chapter_numbers | path | - | blocking
reader_page | path,chapterIndex,pageIndex | - | blocking
reader_chapters | path | - | blocking
chapter_page_landscape | path,chapterIndex | - | blocking
series_volumes | path | - | blocking
library_bytes | root | - | blocking
delete_series | libraryRoots,paths | - | blocking
watch_library | roots | app | blocking
organize_candidates | root | - | blocking
organize_series | path,perVolume,format,nameTemplate | app | blocking
add_volume_covers | path,title | app | blocking
organize_by_plan | path,plan,format,nameTemplate | app | blocking
plan_completeness | path,plan | - | blocking
undo_organize | path,files | - | blocking
flow_rename_path | path,newName | - | blocking
flow_move_path | path,destDir | - | blocking
flow_copy_path | path,destDir | - | blocking
flow_free_space | path | - | blocking
flow_write_metadata | seriesPath,jsonText | - | blocking
cancel_dedup | - | - | sync
delete_duplicate_pages | selections | - | blocking
dedup_page_image | chapterPath,entry,inArchive | - | blocking
optimize_images | path,format,maxWidth,maxHeight,quality,grayscale,threads,only | app | blocking
optimize_units | path | - | blocking
cancel_optimize | - | - | sync
scan_series_duplicates | path,exact,similar,threshold,threads | app | blocking
undo_optimize | outputDir | - | blocking
analyze_images | path | - | blocking
optimize_target | path | - | blocking
preview_optimization | path,format,maxWidth,maxHeight,quality,grayscale | - | blocking
page_trim_suggest | path,indices,items | - | blocking
discard_page_edit | undoId | - | blocking
page_edit_history | - | - | blocking
undo_page_edit | undoId | - | blocking
cover_url_preview | url | - | blocking
cover_file_preview | file | - | blocking
set_volume_cover | path,indices,url,file,title | - | blocking
volume_cover_info | path,indices | - | blocking
apply_page_edits | path,indices,sig,keep,title | app | blocking
page_edit_units | path | - | blocking
page_edit_info | path,indices | - | blocking
ocr_page | path,chapterIndex,pageIndex,rtl,lang | - | blocking
translate_page | path,chapterIndex,pageIndex,rtl,source,target,glossary,llm,offline,sourceName,targetName,force | - | blocking
translation_status | source,target | - | blocking
open_translation_settings | - | - | sync
translation_prepare | source,target | - | blocking
translation_languages | source | - | blocking
learn_lookup | text,sentence,source,target,sourceName,targetName,llm,offline,brief | - | blocking
llm_models | url | - | blocking
translation_context | series | - | blocking
save_translation_context | series,summary,characters,notes | - | blocking
clear_translation_context | series | - | blocking
learn_translation_context | series,llm,glossary | - | blocking
resolve_translation_suggestion | series,from | - | blocking
translation_history_stats | series | - | blocking
clear_translation_history | series | - | blocking
translation_history_total | - | - | blocking
clear_all_translation_history | - | - | blocking
translation_history_list | - | - | blocking
translation_history_detail | series | - | blocking
edit_saved_translation | series,chapter,page,source,target,engine,index,text | - | blocking
offline_mt_status | source,target | - | blocking
offline_mt_languages | source | - | async
offline_mt_install | source,target | app | async
offline_mt_remove | - | - | blocking
share_clear_finished | - | state | sync
share_cancel | id | state | sync
share_send | peerId,items | state | async
share_series_items | path,title | - | blocking
share_respond | id,accept | state | sync
share_transfers | - | state | sync
share_incoming | - | state | sync
share_peers | - | state | sync
share_set_roots | roots | state | sync
share_status | - | state | sync
share_stop | - | state | sync
share_start | name,roots | app+state | sync
opds_tunnel_status | - | state | sync
opds_tunnel_stop | - | state | sync
opds_tunnel_start | token,relayUrl,localPort,username,password | state | sync
opds_set_music_state | music | state | sync
opds_set_reader_state | reader | state | sync
opds_set_tools | tools | state | sync
opds_set_library_meta | organizable | state | sync
opds_set_tasks | items | state | sync
opds_set_downloads | items | state | sync
opds_set_activity | items | state | sync
opds_take_tasks | - | state | sync
opds_take_controls | - | state | sync
opds_take_downloads | - | state | sync
opds_clients | - | state | sync
opds_qr | url | - | sync
opds_status | - | state | sync
opds_stop | - | state | sync
opds_start | roots,port,username,password,bind | app+state | sync
opds_password_get | - | - | blocking
opds_password_set | password | - | blocking
resolve_volume_covers | seriesName,volCount,vols | - | async
suwayomi_uninstall | - | app | async
suwayomi_update | - | app | async
suwayomi_check_update | - | app | async
suwayomi_idle_stop | - | - | async
suwayomi_managed_stop | - | - | async
suwayomi_install_and_start | - | app | async
suwayomi_managed_status | - | app | async
suwayomi_cancel_download | - | - | sync
redownload_names | libraryRoot,seriesName,chapters,volumes,format,nameTemplate,volumesInRoot | - | sync
suwayomi_download_series | baseUrl,username,password,mangaId,libraryRoot,seriesName,plan,format,nameTemplate,deleteLoose,raw,chaptersFolder,volumesInRoot,force | app | blocking
suwayomi_manga_meta | baseUrl,username,password,mangaId,online | - | async
suwayomi_chapter_pages | baseUrl,username,password,mangaId,online | - | async
suwayomi_search_author | baseUrl,username,password,sourceId,author | - | async
suwayomi_search | baseUrl,username,password,sourceId,query | - | async
suwayomi_install_source | baseUrl,username,password,pkgName | app | async
suwayomi_icon_data | baseUrl,username,password,path | - | async
suwayomi_sources | baseUrl,username,password | - | async
suwayomi_ping | baseUrl,username,password | - | async
tts_voices | url | - | async
tts_speak | url,model,voice,text,speed | - | async
kokoro_status | - | app | sync
kokoro_install | - | app | async
kokoro_remove | - | app | sync
kokoro_speak | text,voice,speed | app | blocking
youtube_search | query | - | async
youtube_oembed | url | - | async
youtube_embed_url | - | - | sync
music_scan | roots | - | blocking
music_set_roots | roots | - | sync
discord_presence_status | - | - | sync
discord_presence_set | activity | - | sync
)";

std::string mode_name(Mode m) {
  switch (m) {
    case Mode::Sync: return "sync";
    case Mode::Async: return "async";
    case Mode::Blocking: return "blocking";
  }
  return "?";
}

std::string line_of(const CommandInfo& c) {
  std::string keys;
  for (auto k : c.keys) keys += (keys.empty() ? "" : ",") + std::string(k);
  std::string inj;
  if (c.app) inj = "app";
  if (c.state) inj += inj.empty() ? "state" : "+state";
  return std::string(c.name) + " | " + (keys.empty() ? "-" : keys) + " | " + (inj.empty() ? "-" : inj) + " | " +
         mode_name(c.mode);
}

TEST(CommandTable, MatchesTheWireContractRowByRow) {
  std::istringstream in(kExpected);
  std::string want;
  std::size_t i = 0;
  auto table = command_table();
  while (std::getline(in, want)) {
    if (want.empty()) continue;
    ASSERT_LT(i, table.size()) << "missing row " << want;
    EXPECT_EQ(line_of(table[i]), want);
    ++i;
  }
  EXPECT_EQ(i, table.size());
}

TEST(CommandTable, CountsNamesAndModes) {
  std::set<std::string_view> names;
  int sync = 0, async = 0, blocking = 0;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    EXPECT_GE(c.name.size(), kMinNameLength);
    EXPECT_LE(c.name.size(), kMaxNameLength);
    sync += c.mode == Mode::Sync;
    async += c.mode == Mode::Async;
    blocking += c.mode == Mode::Blocking;
  }
  EXPECT_EQ(names.size(), 157u);
  EXPECT_EQ(sync, 52);
  EXPECT_EQ(async, 24);
  EXPECT_EQ(blocking, 81);
}

TEST(CommandTable, FindsOnlyExactNames) {
  EXPECT_NE(find_command("reader_page"), nullptr);
  for (const char* name : {"reader_pages", "Reader_page", "reader_pag", "", "cpu", "x_very_long_name_that_is_no_command"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace varnel
