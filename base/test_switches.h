// Test switches: environment variables that only a test build obeys (the
// CMake setting VARNEL_TEST_SWITCHES: on in the tests' build, off by default
// in a Release build). They point the program at loopback stand-ins,
// shorten its waits or open a page's test channel. In a build without the
// setting every switch reads as unset, and the program holds none of their
// names (the build checks that). Any thread.
#pragma once

namespace varnel::base {

enum class TestSwitch {
  OriginsPort,         // every outside origin on 127.0.0.1, from this port on
  AuthIntegrity,       // the stand-in sign-in script's integrity hash
  ConfigFail,          // "1": building the configuration fails
  Events,              // "1": the loopback host takes the test event command
  MtOrigin,            // the translation models' registry on 127.0.0.1
  DesktopTestLog,      // the window's page-side test log
  DesktopTestScript,   // a script the window runs in its page
  KokoroBase,          // the speech engine's package site on 127.0.0.1
  KokoroTestPackages,  // that site's package table
  YoutubeOrigin,       // the YouTube stand-in
  SuwayomiCheckPause,  // the managed server's health-check pause, in ms
};

// The switch's value, or nullptr when it is unset or this build obeys none.
const char* test_switch(TestSwitch s);

// Whether this build obeys the test switches.
bool test_switches_obeyed();

}  // namespace varnel::base
