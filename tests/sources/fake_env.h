// Points the MangaDex settings at a FakeMangadex for one test.
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/fake_mangadex.h"

namespace varnel::testing {

struct FakeMangadexEnv {
  explicit FakeMangadexEnv(const FakeMangadex& fake) {
    setenv("VARNEL_MANGADEX_API", fake.origin().c_str(), 1);
    setenv("VARNEL_MANGADEX_COVERS", (fake.origin() + "/covers").c_str(), 1);
    setenv("VARNEL_MANGADEX_COVER_PREFIX", (fake.origin() + "/").c_str(), 1);
    setenv("VARNEL_MANGADEX_CA_FILE", fake.ca_file().c_str(), 1);
  }
  ~FakeMangadexEnv() {
    for (const char* v :
         {"VARNEL_MANGADEX_API", "VARNEL_MANGADEX_COVERS", "VARNEL_MANGADEX_COVER_PREFIX", "VARNEL_MANGADEX_CA_FILE"})
      unsetenv(v);
  }
};

// {"title": {"en": title}}
inline nlohmann::json titled(const std::string& title) { return {{"title", {{"en", title}}}}; }

inline nlohmann::json cover(const std::string& volume, const std::string& file, const std::string& locale) {
  return {{"volume", volume}, {"fileName", file}, {"locale", locale}};
}

}  // namespace varnel::testing
