/*
 * Looks a switch up in the environment, or answers that none is set when VARNEL_TEST_SWITCHES is
 * off. The preprocessor picks the branch, so callers need no #if of their own.
 */
#include "base/test_switches.h"

#include <cstdlib>

namespace varnel::base {

#if VARNEL_TEST_SWITCHES

namespace {

// The only place the switches' names are written.
const char* name_of(TestSwitch s) {
  // Without a default case, a compiler that warns about unhandled enumerators can point at a
  // switch added without a name.
  switch (s) {
    case TestSwitch::OriginsPort:
      return "VARNEL_TEST_ORIGINS_PORT";
    case TestSwitch::AuthIntegrity:
      return "VARNEL_TEST_AUTH_INTEGRITY";
    case TestSwitch::ConfigFail:
      return "VARNEL_TEST_CONFIG_FAIL";
    case TestSwitch::Events:
      return "VARNEL_TEST_EVENTS";
    case TestSwitch::MtOrigin:
      return "VARNEL_TEST_MT_ORIGIN";
    case TestSwitch::DesktopTestLog:
      return "VARNEL_DESKTOP_TEST_LOG";
    case TestSwitch::DesktopTestScript:
      return "VARNEL_DESKTOP_TEST_SCRIPT";
    case TestSwitch::KokoroBase:
      return "VARNEL_KOKORO_BASE";
    case TestSwitch::KokoroTestPackages:
      return "VARNEL_KOKORO_TEST_PACKAGES";
    case TestSwitch::YoutubeOrigin:
      return "VARNEL_YOUTUBE_ORIGIN";
    case TestSwitch::SuwayomiCheckPause:
      return "VARNEL_SUWAYOMI_CHECK_PAUSE_MS";
  }
  return nullptr;
}

}  // namespace

const char* test_switch(TestSwitch s) {
  const char* name = name_of(s);
  // The text belongs to the environment: don't free it, and copy it if the environment may change.
  // A variable set to nothing gives "", not nullptr.
  return name ? std::getenv(name) : nullptr;
}

bool test_switches_obeyed() { return true; }

#else

const char* test_switch(TestSwitch) { return nullptr; }

bool test_switches_obeyed() { return false; }

#endif

}  // namespace varnel::base
