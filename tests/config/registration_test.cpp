// The tracking sites' registration values read from the configuration
// folder's file: what each shape of file gives, and that no value reaches
// the log.
#include "config/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace varnel::app_config {
namespace {

namespace fs = std::filesystem;

// Checks what read_registration makes of tracking.json: a table of file shapes goes through it and
// to_json with stderr captured, a second test reaches the file through XDG_CONFIG_HOME, and a
// third puts a folder in its place. Each test works in a Dir, a scratch folder made on
// construction and removed with its contents on destruction. Its name depends only on the process
// id, so two Dir objects alive at once in one process would share one folder, and the first to go
// would delete it for both.
struct Dir {
  fs::path path = fs::temp_directory_path() / ("varnel-registration-" + std::to_string(::getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Registration, EachShapeOfFileGivesItsValuesAndLogsNoValue) {
  struct Case {
    const char* what;
    const char* text;  // nullptr: no file
    nlohmann::json want;
    const char* log;  // a part of the log, "" for an empty log
  };
  // Inputs spell this value out in full or in part, and the loop searches the log for its start,
  // s3cr3t. A new case has to use that prefix in whatever must stay out of the log.
  const std::string secret = "s3cr3t-value-0123456789";
  const nlohmann::json none = {{"anilistClientId", ""},       {"malClientId", ""},   {"shikimoriClientId", ""},
                               {"shikimoriClientSecret", ""}, {"kitsuClientId", ""}, {"kitsuClientSecret", ""}};
  // Lays the patch over a copy of the six empty values, so a case names only the keys that should
  // survive.
  auto with = [&](nlohmann::json patch) {
    auto j = none;
    j.update(patch);
    return j;
  };
  const Case cases[] = {
      {"no file", nullptr, none, ""},
      {"every value",
       R"({"anilistClientId":"12345","malClientId":"mal-id","shikimoriClientId":"sh-id",
          "shikimoriClientSecret":"s3cr3t-value-0123456789","kitsuClientId":"k-id","kitsuClientSecret":"k-secret"})",
       {{"anilistClientId", "12345"},
        {"malClientId", "mal-id"},
        {"shikimoriClientId", "sh-id"},
        {"shikimoriClientSecret", secret},
        {"kitsuClientId", "k-id"},
        {"kitsuClientSecret", "k-secret"}},
       ""},
      {"a pasted value keeps no white space", R"({"malClientId":"  mal-id\n"})", with({{"malClientId", "mal-id"}}), ""},
      {"not JSON", R"({"kitsuClientSecret": "s3cr3t-value-0123456789" oops)", none, "is not valid JSON"},
      {"not an object", R"(["s3cr3t-value-0123456789"])", none, "holds no JSON object"},
      {"a number, a blank and a spaced value lose only their keys",
       R"({"anilistClientId":12345,"malClientId":"   ","kitsuClientSecret":"s3cr3t value","kitsuClientId":"k-id"})",
       with({{"kitsuClientId", "k-id"}}), "anilistClientId is ignored"},
      {"unknown keys are counted, not named", R"({"malClientId":"mal-id","s3cr3t-value-0123456789":"x","b":1})",
       with({{"malClientId", "mal-id"}}), "2 keys ignored"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the one without a file can't pick up another case's
    // tracking.json.
    Dir d;
    fs::path file = d.path / "tracking.json";
    if (c.text) write(file, c.text);
    ::testing::internal::CaptureStderr();
    auto got = to_json(read_registration(file));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nlohmann::json(got), c.want) << c.what;
    // An empty expectation needs its own branch: searching for "" succeeds in any log and would
    // prove nothing.
    if (*c.log)
      EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
    else
      EXPECT_EQ(log, "") << c.what;
    // This covers key names too, since one case uses the secret as an unknown key.
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << c.what << ": " << log;
    // Reading never rewrites the file.
    if (c.text) {
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << c.what;
    }
  }
}

TEST(Registration, ComesFromTheConfigurationFolder) {
  Dir d;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", d.path.c_str(), 1);
  // Nothing is written yet, so this gives the empty value. The second call must see the new file,
  // so a result kept from this one would fail the test.
  EXPECT_EQ(local_registration().mal_client_id, "");
  fs::create_directories(d.path / "com.varnel.desktop");
  write(d.path / "com.varnel.desktop" / "tracking.json", R"({"malClientId":"mal-id"})");
  EXPECT_EQ(local_registration().mal_client_id, "mal-id");
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Registration, AFileThatCannotBeReadSaysSo) {
  Dir d;
  // A folder under the file's name reads like an I/O error, also as root.
  fs::create_directories(d.path / "tracking.json");
  ::testing::internal::CaptureStderr();
  auto r = read_registration(d.path / "tracking.json");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.mal_client_id, "");
  // The match stops at the parenthesis, leaving the system's reason open.
  EXPECT_NE(log.find("tracking.json: can't be read ("), std::string::npos) << log;
}

}  // namespace
}  // namespace varnel::app_config
