// The program's commands: name, argument keys in decode order, mode, and
// whether the application handle or a managed state is injected. The
// dispatcher matches names against this table only; features attach their
// handlers to these rows at start-up.
#include "shell/command_table.h"

namespace varnel {
namespace {

using M = Mode;

// The last number of a row picks how the dispatcher words its answer when the row has no handler:
// 5 gives "Page editing", while 1 and 2 have no case there and give "This feature". A row's
// position is the index of its handler slot, so rows can be reordered in the source, but their
// total must stay within the 256 slots the dispatcher reserves. The mode decides the thread: a
// Sync handler holds the main thread until it returns, so work that waits on files or the network
// belongs in a Blocking or Async row.
const CommandInfo kCommands[] = {
    // Application shell
    {"restart_app", {}, M::Sync, true, false, 1},
    {"open_folder", {"path"}, M::Sync, false, false, 1},
    {"cpu_count", {}, M::Sync, false, false, 1},
    {"device_id", {}, M::Sync, false, false, 1},
    {"set_close_to_tray", {"enabled"}, M::Sync, false, true, 1},
    {"open_file_target", {"file", "seriesPath"}, M::Blocking, false, false, 1},
    {"take_open_files", {}, M::Sync, false, true, 1},
    {"set_keep_awake", {"on"}, M::Sync, false, false, 1},
    {"sys_stats", {}, M::Sync, false, false, 1},
    {"net_mount", {"url", "user"}, M::Blocking, false, false, 1},
    {"net_check_ports", {"host", "ports"}, M::Blocking, false, false, 1},
    {"library_root_info", {"roots"}, M::Blocking, false, false, 1},
    // Library core
    {"library_scan_begin", {}, M::Sync, false, false, 2},
    {"library_scan_stop", {}, M::Sync, false, false, 2},
    {"list_subfolders", {"path"}, M::Blocking, false, false, 2},
    {"scan_library", {"root"}, M::Blocking, true, false, 2},
    {"scan_library_stat", {"root", "only"}, M::Blocking, false, false, 2},
    {"scan_series", {"path"}, M::Blocking, false, false, 2},
    {"scan_series_paths", {"root", "paths"}, M::Blocking, true, false, 2},
    {"scan_series_paths_shallow", {"root", "paths"}, M::Blocking, true, false, 2},
    {"loose_chapter_series", {"roots"}, M::Blocking, false, false, 2},
    {"series_thumb_urls", {"paths"}, M::Sync, false, false, 2},
    {"chapter_thumb_urls", {"path", "indices"}, M::Sync, false, false, 2},
    {"set_thumb_cache_limit", {"mb"}, M::Sync, false, false, 2},
    {"thumb_cache_stats", {}, M::Blocking, false, false, 2},
    {"prime_series_covers", {"paths"}, M::Blocking, false, false, 2},
    {"library_insights", {"root"}, M::Blocking, false, false, 2},
    {"chapter_count", {"path"}, M::Blocking, false, false, 2},
    {"chapter_numbers", {"path"}, M::Blocking, false, false, 2},
    {"reader_page", {"path", "chapterIndex", "pageIndex"}, M::Blocking, false, false, 2},
    {"reader_chapters", {"path"}, M::Blocking, false, false, 2},
    {"chapter_page_landscape", {"path", "chapterIndex"}, M::Blocking, false, false, 2},
    {"series_volumes", {"path"}, M::Blocking, false, false, 2},
    {"library_bytes", {"root"}, M::Blocking, false, false, 2},
    {"delete_series", {"libraryRoots", "paths"}, M::Blocking, false, false, 2},
    {"watch_library", {"roots"}, M::Blocking, true, false, 2},
    // Organize and flows
    {"organize_candidates", {"root"}, M::Blocking, false, false, 3},
    {"organize_series", {"path", "perVolume", "format", "nameTemplate"}, M::Blocking, true, false, 3},
    {"add_volume_covers", {"path", "title"}, M::Blocking, true, false, 3},
    {"organize_by_plan", {"path", "plan", "format", "nameTemplate"}, M::Blocking, true, false, 3},
    {"plan_completeness", {"path", "plan"}, M::Blocking, false, false, 3},
    {"undo_organize", {"path", "files"}, M::Blocking, false, false, 3},
    {"flow_rename_path", {"path", "newName"}, M::Blocking, false, false, 3},
    {"flow_move_path", {"path", "destDir"}, M::Blocking, false, false, 3},
    {"flow_copy_path", {"path", "destDir"}, M::Blocking, false, false, 3},
    {"flow_free_space", {"path"}, M::Blocking, false, false, 3},
    {"flow_write_metadata", {"seriesPath", "jsonText"}, M::Blocking, false, false, 3},
    // Optimize and duplicates
    {"cancel_dedup", {}, M::Sync, false, false, 4},
    {"delete_duplicate_pages", {"selections"}, M::Blocking, false, false, 4},
    {"dedup_page_image", {"chapterPath", "entry", "inArchive"}, M::Blocking, false, false, 4},
    {"optimize_images", {"path", "format", "maxWidth", "maxHeight", "quality", "grayscale", "threads", "only"}, M::Blocking, true, false, 4},
    {"optimize_units", {"path"}, M::Blocking, false, false, 4},
    {"cancel_optimize", {}, M::Sync, false, false, 4},
    {"scan_series_duplicates", {"path", "exact", "similar", "threshold", "threads"}, M::Blocking, true, false, 4},
    {"undo_optimize", {"outputDir"}, M::Blocking, false, false, 4},
    {"analyze_images", {"path"}, M::Blocking, false, false, 4},
    {"optimize_target", {"path"}, M::Blocking, false, false, 4},
    {"preview_optimization", {"path", "format", "maxWidth", "maxHeight", "quality", "grayscale"}, M::Blocking, false, false, 4},
    // Page editor
    {"page_trim_suggest", {"path", "indices", "items"}, M::Blocking, false, false, 5},
    {"discard_page_edit", {"undoId"}, M::Blocking, false, false, 5},
    {"page_edit_history", {}, M::Blocking, false, false, 5},
    {"undo_page_edit", {"undoId"}, M::Blocking, false, false, 5},
    {"cover_url_preview", {"url"}, M::Blocking, false, false, 5},
    {"cover_file_preview", {"file"}, M::Blocking, false, false, 5},
    {"set_volume_cover", {"path", "indices", "url", "file", "title"}, M::Blocking, false, false, 5},
    {"volume_cover_info", {"path", "indices"}, M::Blocking, false, false, 5},
    {"apply_page_edits", {"path", "indices", "sig", "keep", "title"}, M::Blocking, true, false, 5},
    {"page_edit_units", {"path"}, M::Blocking, false, false, 5},
    {"page_edit_info", {"path", "indices"}, M::Blocking, false, false, 5},
    // Page translation
    {"ocr_page", {"path", "chapterIndex", "pageIndex", "rtl", "lang"}, M::Blocking, false, false, 6},
    {"translate_page", {"path", "chapterIndex", "pageIndex", "rtl", "source", "target", "glossary", "llm", "offline", "sourceName", "targetName", "force"}, M::Blocking, false, false, 6},
    {"translation_status", {"source", "target"}, M::Blocking, false, false, 6},
    {"open_translation_settings", {}, M::Sync, false, false, 6},
    {"translation_prepare", {"source", "target"}, M::Blocking, false, false, 6},
    {"translation_languages", {"source"}, M::Blocking, false, false, 6},
    // Translation context, history and learning
    {"learn_lookup", {"text", "sentence", "source", "target", "sourceName", "targetName", "llm", "offline", "brief"}, M::Blocking, false, false, 7},
    {"llm_models", {"url"}, M::Blocking, false, false, 7},
    {"translation_context", {"series"}, M::Blocking, false, false, 7},
    {"save_translation_context", {"series", "summary", "characters", "notes"}, M::Blocking, false, false, 7},
    {"clear_translation_context", {"series"}, M::Blocking, false, false, 7},
    {"learn_translation_context", {"series", "llm", "glossary"}, M::Blocking, false, false, 7},
    {"resolve_translation_suggestion", {"series", "from"}, M::Blocking, false, false, 7},
    {"translation_history_stats", {"series"}, M::Blocking, false, false, 7},
    {"clear_translation_history", {"series"}, M::Blocking, false, false, 7},
    {"translation_history_total", {}, M::Blocking, false, false, 7},
    {"clear_all_translation_history", {}, M::Blocking, false, false, 7},
    {"translation_history_list", {}, M::Blocking, false, false, 7},
    {"translation_history_detail", {"series"}, M::Blocking, false, false, 7},
    {"edit_saved_translation", {"series", "chapter", "page", "source", "target", "engine", "index", "text"}, M::Blocking, false, false, 7},
    // Translation engines
    {"offline_mt_status", {"source", "target"}, M::Blocking, false, false, 8},
    {"offline_mt_languages", {"source"}, M::Blocking, false, false, 8},
    {"offline_mt_install", {"source", "target"}, M::Blocking, true, false, 8},
    {"offline_mt_remove", {}, M::Blocking, false, false, 8},
    // Device share
    {"share_clear_finished", {}, M::Sync, false, true, 9},
    {"share_cancel", {"id"}, M::Sync, false, true, 9},
    {"share_send", {"peerId", "items"}, M::Async, false, true, 9},
    {"share_series_items", {"path", "title"}, M::Blocking, false, false, 9},
    {"share_respond", {"id", "accept"}, M::Sync, false, true, 9},
    {"share_transfers", {}, M::Sync, false, true, 9},
    {"share_incoming", {}, M::Sync, false, true, 9},
    {"share_peers", {}, M::Sync, false, true, 9},
    {"share_set_roots", {"roots"}, M::Sync, false, true, 9},
    {"share_status", {}, M::Sync, false, true, 9},
    {"share_stop", {}, M::Sync, false, true, 9},
    {"share_start", {"name", "roots"}, M::Sync, true, true, 9},
    {"share_forget_device", {"id"}, M::Sync, false, true, 9},
    // OPDS server and remote access
    {"opds_tunnel_status", {}, M::Sync, false, true, 10},
    {"opds_tunnel_stop", {}, M::Sync, false, true, 10},
    {"opds_tunnel_start", {"token", "relayUrl", "localPort", "username", "password"}, M::Sync, false, true, 10},
    {"opds_set_music_state", {"music"}, M::Sync, false, true, 10},
    {"opds_set_reader_state", {"reader"}, M::Sync, false, true, 10},
    {"opds_set_tools", {"tools"}, M::Sync, false, true, 10},
    {"opds_set_library_meta", {"organizable"}, M::Sync, false, true, 10},
    {"opds_set_tasks", {"items"}, M::Sync, false, true, 10},
    {"opds_set_downloads", {"items"}, M::Sync, false, true, 10},
    {"opds_set_activity", {"items"}, M::Sync, false, true, 10},
    {"opds_take_tasks", {}, M::Sync, false, true, 10},
    {"opds_take_controls", {}, M::Sync, false, true, 10},
    {"opds_take_downloads", {}, M::Sync, false, true, 10},
    {"opds_clients", {}, M::Sync, false, true, 10},
    {"opds_qr", {"url"}, M::Sync, false, false, 10},
    {"opds_status", {}, M::Sync, false, true, 10},
    {"opds_stop", {}, M::Sync, false, true, 10},
    {"opds_start", {"roots", "port", "username", "password", "bind"}, M::Sync, true, true, 10},
    // The server's password in the system keyring.
    {"opds_password_get", {}, M::Blocking, false, false, 10},
    {"opds_password_set", {"password"}, M::Blocking, false, false, 10},
    // Manga sources
    {"resolve_volume_covers", {"seriesName", "volCount", "vols"}, M::Async, false, false, 11},
    {"suwayomi_uninstall", {}, M::Async, true, false, 11},
    {"suwayomi_update", {}, M::Async, true, false, 11},
    {"suwayomi_check_update", {}, M::Async, true, false, 11},
    {"suwayomi_idle_stop", {}, M::Async, false, false, 11},
    {"suwayomi_managed_stop", {}, M::Async, false, false, 11},
    {"suwayomi_install_and_start", {}, M::Async, true, false, 11},
    {"suwayomi_managed_status", {}, M::Async, true, false, 11},
    {"suwayomi_cancel_download", {}, M::Sync, false, false, 11},
    {"redownload_names", {"libraryRoot", "seriesName", "chapters", "volumes", "format", "nameTemplate", "volumesInRoot"}, M::Sync, false, false, 11},
    {"suwayomi_download_series", {"baseUrl", "username", "password", "mangaId", "libraryRoot", "seriesName", "plan", "format", "nameTemplate", "deleteLoose", "raw", "chaptersFolder", "volumesInRoot", "force"}, M::Blocking, true, false, 11},
    {"suwayomi_manga_meta", {"baseUrl", "username", "password", "mangaId", "online"}, M::Async, false, false, 11},
    {"suwayomi_chapter_pages", {"baseUrl", "username", "password", "mangaId", "online"}, M::Async, false, false, 11},
    {"suwayomi_search_author", {"baseUrl", "username", "password", "sourceId", "author"}, M::Async, false, false, 11},
    {"suwayomi_search", {"baseUrl", "username", "password", "sourceId", "query"}, M::Async, false, false, 11},
    {"suwayomi_install_source", {"baseUrl", "username", "password", "pkgName"}, M::Async, true, false, 11},
    {"suwayomi_icon_data", {"baseUrl", "username", "password", "path"}, M::Async, false, false, 11},
    {"suwayomi_sources", {"baseUrl", "username", "password"}, M::Async, false, false, 11},
    {"suwayomi_ping", {"baseUrl", "username", "password"}, M::Async, false, false, 11},
    // Speech and media
    {"tts_voices", {"url"}, M::Async, false, false, 12},
    {"tts_speak", {"url", "model", "voice", "text", "speed"}, M::Async, false, false, 12},
    {"kokoro_status", {}, M::Sync, true, false, 12},
    {"kokoro_install", {}, M::Async, true, false, 12},
    {"kokoro_remove", {}, M::Sync, true, false, 12},
    {"kokoro_speak", {"text", "voice", "speed"}, M::Blocking, true, false, 12},
    {"youtube_search", {"query"}, M::Async, false, false, 12},
    {"youtube_oembed", {"url"}, M::Async, false, false, 12},
    {"youtube_embed_url", {}, M::Sync, false, false, 12},
    {"music_scan", {"roots"}, M::Blocking, false, false, 12},
    {"music_set_roots", {"roots"}, M::Sync, false, false, 12},
    {"discord_presence_status", {}, M::Sync, false, false, 12},
    {"discord_presence_set", {"activity"}, M::Sync, false, false, 12},
};

}  // namespace

// The span views the static array without copying it, and its data() is the base from which the
// dispatcher computes a row's index: open_folder, the second row, gives 1. The rows hold vectors,
// so the array is filled by run-time initialization before main. Code that runs from a static
// initializer in another source file could see it still unfilled, which is why commands have to be
// looked up and registered from start-up code that main reaches.
std::span<const CommandInfo> command_table() { return kCommands; }

// Registration and both dispatch paths resolve names here, so a command exists for all of them or
// for none. The result points at the row in the static array and stays valid while the program
// runs; the dispatcher relies on this when it keeps the row for a job that runs later on a pool,
// after the caller's name string may be gone.
const CommandInfo* find_command(std::string_view name) {
  // Both bounds are inclusive and match the shortest and longest names in the table: opds_qr has 7
  // characters and resolve_translation_suggestion has 30. The check turns away empty and oversized
  // names before a row is compared. A new row with a name outside the bounds would be refused here
  // although it is in the table, and registering its handler would abort at start-up, so the
  // constants in the header have to change together with such a row.
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  // The match is exact and case-sensitive, and the first row wins. A second row with the same name
  // could never be reached, and registering a handler for each of the two would abort as a double
  // registration. The loop variable has to be a reference: the address returned must be that of
  // the row in the array, because a copy would be gone after the return and would give no usable
  // slot index.
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  // Each caller treats null in its own way: dispatcher::handle returns false and leaves the answer
  // to the host, dispatcher::invoke replies with the not-found message, and register_command ends
  // the process.
  return nullptr;
}

}  // namespace varnel
