/*
 * Wires the program's parts together and holds the start and exit steps its hosts share. prepare()
 * comes first: it sets up shared state, registers the commands and starts building the
 * configuration. Directory setup and the managed server's autostart are separate steps, because a
 * one-shot host wants the first without the second, and the desktop host runs the second from its
 * after-tray hook. run_setup_hook() joins them for the browser host.
 */
#include "app/startup.h"

#include "VarnelTranslate/varnel_translate.h"
#include "config/install.h"
#include "library/commands.h"
#include "library/pages/archive_cache.h"
#include "library/pages/page_epoch.h"
#include "library/thumbs/thumbs.h"
#include "library/watch/watcher_state.h"
#include "media/commands.h"
#include "media/discord/commands.h"
#include "mt/commands.h"
#include "mt/model_dir.h"
#include "mt/worker.h"
#include "opds/commands.h"
#include "opds/state.h"
#include "page_edit/commands.h"
#include "share/commands.h"
#include "share/state.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/open_files.h"
#include "shell/runtime.h"
#include "shell/services/commands.h"
#include "shell/services/keep_awake.h"
#include "shell/setup.h"
#include "sources/commands.h"
#include "sources/managed/server.h"
#include "tools/dedup/commands.h"
#include "tools/optimize/commands.h"
#include "tools/organize/commands.h"
#include "translate/history/commands.h"
#include "translate/learn.h"
#include "translate/llm/commands.h"
#include "translate/machine_text.h"
#include "translate/ocr/commands.h"
#include "translate/store_dirs.h"
#include "translate/system_translation.h"
#include "translate/translate_page.h"

namespace varnel::startup {
namespace {

// The system translation service, through its bridge.
const translate::ffi::Bridge kSystemTranslation = {varnel_translation_status, varnel_translation_languages,
                                                   varnel_translate, varnel_translate_free, varnel_translation_prepare};

}  // namespace

void prepare() {
  App& a = app();
  auto& states = a.states();
  states.manage<LibraryWatcher>();
  states.manage<CloseToTray>();
  states.manage<PendingOpenFiles>();
  states.manage<OpdsServer>();
  states.manage<TunnelAgent>();
  states.manage<ShareState>();

  register_shell_commands();
  open_files::register_commands();
  services::register_commands();
  library::register_commands();
  organize::register_commands();
  page_edit::register_commands();
  optimize::register_commands();
  dedup::register_commands();
  translate::history::register_commands();
  translate::llm::register_commands();
  ocr::register_commands();
  translate::register_page_commands();
  learn::register_commands();
  opds::register_commands();
  share::register_commands();
  sources::register_commands();
  discord::register_commands();
  media::register_commands();
  // The table has static storage, so its address stays valid for the whole run.
  translate::ffi::use_bridge(&kSystemTranslation);
  translate::register_system_translation_commands();
  offline_mt::register_commands();
  translate::set_offline_engine(&offline_mt::translate);
  app_config::register_commands();

  // The builder is set before creation starts, so it is in place by the time the configuration is
  // made.
  set_config_builder(app_config::install);
  create_config_on_thread();
}

// Groups the initializers by the base directory they need (cache, local data, data) and leaves
// running them to run_dir_steps.
void setup_directories() {
  DirInits inits;
  inits.cache = {
      [](const std::filesystem::path& d) { library::archive_cache::init(d); },
      [](const std::filesystem::path& d) { library::init_page_epoch(d); },
      [](const std::filesystem::path& d) { library::thumbs::init(d); },
  };
  inits.local_data = {[](const std::filesystem::path& d) { offline_mt::init(d); }};
  inits.data = {
      [](const std::filesystem::path& d) { translate::llm::init(d); },
      [](const std::filesystem::path& d) { translate::history::init(d); },
  };
  run_dir_steps(inits);
}

// Posted to the pool, so the caller does not wait for the server to start. The task holds a by
// reference, so the App must outlive it.
void start_autostart(App& a) {
  runtime::async_pool().post([&a] { suwayomi_manage::autostart_if_installed(a); });
}

// Directories come first, so their setup has been run before the autostart task is queued.
void run_setup_hook(App& a) {
  setup_directories();
  start_autostart(a);
}

// Stops the managed server and switches keep-awake off; one-shot hosts leave through _Exit without
// coming here.
void on_exit() {
  suwayomi_manage::kill_managed();
  keep_awake::set(false);
}

}  // namespace varnel::startup
