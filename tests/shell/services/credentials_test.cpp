// The credential store's accepted names, and its keeping when no system
// keyring answers.
#include "shell/services/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace varnel::services::credentials {
namespace {

TEST(Credentials, AcceptsOnlyTheInterfacesNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"varnel.desktop.auth", true},
      {"varnel.anilist.auth", true},
      {"varnel.mal.auth", true},
      {"varnel.mangabaka.auth", true},
      {"varnel.kitsu.auth", true},
      {"varnel.mangaupdates.auth", true},
      {"varnel.shikimori.auth", true},
      {"varnel.together.session", true},
      {"varnel.suwayomi.pass", true},
      {"varnel.suwayomi.pass:http://127.0.0.1:4567|admin", true},
      {"varnel.suwayomi.pass:", false},
      {"varnel.suwayomi.pass:" + std::string(513, 'a'), false},
      {"varnel.suwayomi.pass:a\nb", false},
      {"varnel.suwayomi.password", false},
      {"varnel.github.auth", false},
      {"varnel.desktop.auth ", false},
      {"VARNEL.DESKTOP.AUTH", false},
      {"opds", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted(c.name), c.accepted) << c.name;
}

// Run before anything reaches D-Bus in this process: no Secret Service.
TEST(Credentials, WithoutASecretServiceValuesLastThisRunOnly) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnel-test-bus", 1);
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(load("varnel.desktop.auth").in_keyring);
  EXPECT_FALSE(load("varnel.desktop.auth").value);

  EXPECT_FALSE(*store("varnel.desktop.auth", R"({"token":"t"})"));
  EXPECT_FALSE(*store(kOpdsItem, "s3cret"));
  auto kept = load("varnel.desktop.auth");
  EXPECT_EQ(kept.value, R"({"token":"t"})");
  EXPECT_FALSE(kept.in_keyring);
  EXPECT_EQ(load(kOpdsItem).value, "s3cret");

  // Items are apart: forgetting one keeps the other.
  EXPECT_FALSE(erase("varnel.desktop.auth"));
  EXPECT_FALSE(load("varnel.desktop.auth").value);
  EXPECT_EQ(load(kOpdsItem).value, "s3cret");
  // An empty value is a value, not a removal.
  EXPECT_FALSE(*store("varnel.together.session", ""));
  EXPECT_EQ(load("varnel.together.session").value, "");

  // A value the keyring would keep cut, or one too long, is refused whole
  // and leaves the kept one as it was.
  struct Refused {
    std::string value, message;
  };
  const Refused refused[] = {
      {std::string("pass\0word", 9), "A credential can't hold a NUL character."},
      {std::string(kMaxValueBytes + 1, 'a'), "A credential can't be longer than 64 KiB."},
  };
  for (const auto& r : refused) {
    auto kept = store("varnel.together.session", r.value);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), r.message);
    EXPECT_EQ(load("varnel.together.session").value, "");
  }
  EXPECT_TRUE(store("varnel.together.session", std::string(kMaxValueBytes, 'a')));
  EXPECT_EQ(load("varnel.together.session").value->size(), kMaxValueBytes);
}

}  // namespace
}  // namespace varnel::services::credentials
