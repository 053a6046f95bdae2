// The registry's rules, the record list and its copy on disk, and the pair
// status, against records written by the tests and a fake registry.
#include "mt/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mt/http.h"
#include "mt/model_dir.h"
#include "tests/mt/fixtures.h"

namespace varnel::offline_mt {
namespace {

using testing::FakeRegistry;
using testing::record;
using testing::TempDir;
using json = nlohmann::json;

// Pins down how registry records become usable downloads: version rules, choice of files per leg,
// language codes and legs, parsing, text decoding, and the checks on the model folder. The early
// tests call these rules directly on small inputs. The RegistryFetch tests then run the whole
// path, from the network or the copy on disk to a list held in memory, and on to status() and
// languages(). That list and the folder set by init() belong to the process, so the two tests that
// fetch each need a fresh one, and the order of their steps matters.
Record rec(std::string type, std::string src, std::string trg, std::string version, std::uint64_t size = 1,
           std::string name = "") {
  Record r;
  r.name = name.empty() ? type + "." + src + trg + "." + version : name;
  r.file_type = std::move(type);
  r.source_language = std::move(src);
  r.target_language = std::move(trg);
  r.version = std::move(version);
  r.decompressed_hash = "00";
  r.attachment = {"loc/" + r.name, size};
  return r;
}

// The key is made of the numbers at the start of each dotted part. Text after the digits is
// dropped, a part without digits counts as 0, and so does one too big for 64 bits. A version is
// usable when its first number is 3, so 30.1 is refused though it begins with the same digit.
TEST(Registry, VersionKeysAndUsableVersions) {
  struct Case {
    const char* version;
    std::vector<std::uint64_t> key;
    bool usable;
  } cases[] = {
      {"3.0.2", {3, 0, 2}, true},
      {"3.1b4", {3, 1}, true},
      {"", {0}, false},
      {"v3", {0}, false},
      {"3", {3}, true},
      {"3.12", {3, 12}, true},
      {"2.9", {2, 9}, false},
      {"30.1", {30, 1}, false},
      {"4.0", {4, 0}, false},
      {"3..1", {3, 0, 1}, true},
      {"3.99999999999999999999", {3, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_key(c.version), c.key) << c.version;
    Record r = rec("model", "en", "de", c.version);
    EXPECT_EQ(supported(r), c.usable) << c.version;
  }
}

// Keys compare number by number, so 3.10 beats 3.2, and where one key is the start of the other
// the longer wins: {3,1,0} over {3,1}. With two records at 3.1, index 1 is taken. A 4.0 is passed
// over even when it is the highest.
TEST(Registry, PickTakesTheHighestUsableVersionAndTheLaterOfEquals) {
  const Leg leg{"en", "de"};
  struct Case {
    std::vector<std::string> versions;
    int want;  // index, -1 none
  } cases[] = {
      {{"3.1", "3.1.0"}, 1}, {{"3.1.0", "3.1"}, 0}, {{"3.2", "3.10"}, 1}, {{"3.10", "3.2"}, 0},
      {{"3.1", "3.1"}, 1},   {{"4.0"}, -1},         {{"2.0", "4.0"}, -1}, {{"4.0", "3.0"}, 1},
  };
  for (const auto& c : cases) {
    Records rs;
    for (std::size_t i = 0; i < c.versions.size(); ++i)
      rs.push_back(rec("model", "en", "de", c.versions[i], 1, "m" + std::to_string(i)));
    // Two decoys with the highest version: they would be picked if the target were ignored or if
    // codes were compared without regard to case.
    rs.push_back(rec("model", "en", "fr", "3.99"));
    rs.push_back(rec("model", "EN", "de", "3.99"));
    // The result points into rs, so the address tells which of two equal versions was chosen.
    const Record* got = pick(rs, "model", leg);
    if (c.want < 0)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_EQ(got, &rs[static_cast<std::size_t>(c.want)]) << c.versions[0];
  }
}

TEST(Registry, LegFilesNeedTheModelAndVocabularies) {
  const Leg leg{"ja", "en"};
  auto names = [&](const Records& rs) {
    auto f = leg_files(rs, leg);
    std::vector<std::string> out;
    if (!f) return out;
    for (const auto& r : *f) out.push_back(r.file_type);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({rec("model", "ja", "en", "3.0"), rec("vocab", "ja", "en", "3.0")}), (V{"model", "vocab"}));
  // Given in a jumbled order to show that the result has its own: model first, then vocabularies,
  // then lex.
  EXPECT_EQ(names({rec("lex", "ja", "en", "3.0"), rec("trgvocab", "ja", "en", "3.0"),
                   rec("srcvocab", "ja", "en", "3.0"), rec("model", "ja", "en", "3.0")}),
            (V{"model", "srcvocab", "trgvocab", "lex"}));
  // A shared vocabulary wins over the pair.
  EXPECT_EQ(names({rec("model", "ja", "en", "3.0"), rec("srcvocab", "ja", "en", "3.0"),
                   rec("trgvocab", "ja", "en", "3.0"), rec("vocab", "ja", "en", "3.0")}),
            (V{"model", "vocab"}));
  EXPECT_EQ(names({rec("model", "ja", "en", "3.0"), rec("srcvocab", "ja", "en", "3.0")}), V{});
  EXPECT_EQ(names({rec("vocab", "ja", "en", "3.0")}), V{});
  EXPECT_EQ(names({rec("model", "ja", "en", "4.0"), rec("vocab", "ja", "en", "3.0")}), V{});
}

TEST(Registry, CodesAndLegs) {
  // The Chinese forms are matched by exact case: zh-HK becomes zh-Hant but zh-hk stays as it is,
  // and ZH becomes plain zh. Codes such as pt-BR, en_US and JA come down to a lower-case language.
  struct Case {
    const char* in;
    const char* code;
  } codes[] = {
      {"zh-CN", "zh-Hans"},   {"zh-SG", "zh-Hans"}, {"zh", "zh-Hans"}, {"zh-TW", "zh-Hant"}, {"zh-HK", "zh-Hant"},
      {"zh-Hans", "zh-Hans"}, {"zh-hk", "zh-hk"},   {"zh_TW", "zh"},   {"pt-BR", "pt"},      {"en_US", "en"},
      {"JA", "ja"},           {"ZH", "zh"},         {"", ""},
  };
  for (const auto& c : codes) EXPECT_EQ(code(c.in), c.code) << c.in;

  using L = std::vector<Leg>;
  // Without English on either side the pair goes through it, which makes two legs.
  EXPECT_EQ(legs("ja", "de"), (L{{"ja", "en"}, {"en", "de"}}));
  EXPECT_EQ(legs("en-GB", "fr"), (L{{"en", "fr"}}));
  EXPECT_EQ(legs("zh-TW", "en"), (L{{"zh-Hant", "en"}}));
  // Two names for the same language give a value that is an empty list, unlike the invalid codes
  // below, which give no value.
  EXPECT_EQ(legs("pt-BR", "pt-PT"), L{});
  EXPECT_EQ(legs("zh-CN", "zh"), L{});
  // Codes that would leave the model folder, or are not codes at all.
  for (const char* bad : {"zh-Hans-en/../../x", "../x", "zh-/x", "a/b", "", "-en", "en-", "en--GB", "e n", "ja.",
                          "\xC3\xA9s", "abcdefghijklmnopqrstuvwxyz0123456789"}) {
    EXPECT_FALSE(legs(bad, "en")) << bad;
    EXPECT_FALSE(legs("en", bad)) << bad;
  }
  // The longest refused code above has one character more, 36, so the limit lies between the two.
  EXPECT_TRUE(legs("abcdefghijklmnopqrstuvwxyz012345678", "en"));  // 35 characters
}

TEST(Registry, ParsingSkipsElementsThatDoNotDecode) {
  json good = record("model.enfr.bin", "model", "en", "fr", "3.0", nullptr, "a/b", 7);
  json data = json::array({
      good,
      {{"name", "x"}},                                              // keys missing
      json(5),                                                      // not an object
      record("model.a", "model", "en", "f/r", "3.0", "h", "l", 1),  // a path in a code
      record("..", "model", "en", "fr", "3.0", "h", "l", 1),
      record("sub/name", "model", "en", "fr", "3.0", "h", "l", 1),
      record("", "model", "en", "fr", "3.0", "h", "l", 1),
      json::array({"vocab.enfr.spm", "vocab", "en", "fr", "3.1", "abc", json::array({"c/d", 9})}),
  });
  json wrong_size = good;
  wrong_size["attachment"]["size"] = -1;
  data.push_back(wrong_size);
  // Version, hash and size are optional and fall back to an empty string, no value and 0.
  json no_version = good;
  no_version.erase("version");
  no_version.erase("decompressedHash");
  no_version["attachment"].erase("size");
  data.push_back(no_version);
  auto rs = parse_records(json{{"data", data}, {"other", 1}}.dump());
  ASSERT_TRUE(rs) << rs.error();
  // Of ten elements, seven are skipped; the first, the one written as a positional array and the
  // one with missing optional keys remain, in their original order.
  ASSERT_EQ(rs->size(), 3u);
  EXPECT_EQ((*rs)[0].attachment.size, 7u);
  EXPECT_FALSE((*rs)[0].decompressed_hash);
  EXPECT_EQ((*rs)[1].file_type, "vocab");
  EXPECT_EQ((*rs)[1].attachment.location, "c/d");
  EXPECT_EQ(*(*rs)[1].decompressed_hash, "abc");
  EXPECT_EQ((*rs)[2].version, "");
  EXPECT_EQ((*rs)[2].attachment.size, 0u);

  // A list without an array under "data" is an error as a whole, whereas an empty array is a valid
  // list.
  EXPECT_FALSE(parse_records("{}"));
  EXPECT_FALSE(parse_records("[]"));
  EXPECT_FALSE(parse_records("{\"data\": 3}"));
  EXPECT_FALSE(parse_records("not json"));
  EXPECT_TRUE(parse_records("{\"data\": []}"));
}

TEST(Registry, BodiesAreDecodedByTheirMarkOrCharset) {
  const std::string text = "{\"a\":\"\xC3\xA9\"}";
  EXPECT_EQ(body_text("\xEF\xBB\xBF" + text, ""), text);
  // The length is given because the UTF-16 text holds zero bytes, which would otherwise end the
  // string. The mark also outranks the utf-8 charset in the header.
  EXPECT_EQ(body_text(std::string("\xFF\xFE{\0\"\0", 6), "text/plain; charset=utf-8"), "{\"");
  EXPECT_EQ(body_text(std::string("\xFE\xFF\0{\0\"", 6), ""), "{\"");
  EXPECT_EQ(body_text("\xE9", "application/json; charset=ISO-8859-1"), "\xC3\xA9");
  EXPECT_EQ(body_text("\xE9", "application/json; charset=\"latin1\""), "\xC3\xA9");
  // An unknown charset is read as UTF-8, where a lone E9 is incomplete and turns into the
  // replacement character.
  EXPECT_EQ(body_text("\xE9", "application/json; charset=no-such-set"), "\xEF\xBF\xBD");
  EXPECT_EQ(body_text("ok\xFF", "application/json"), "ok\xEF\xBF\xBD");
}

TEST(Registry, InstalledLegsNeedVersionModelAndVocabulary) {
  TempDir d("installed");
  auto dir = d.path();
  auto leg_dir = dir / "ja-en";
  const Leg leg{"ja", "en"};
  EXPECT_FALSE(leg_installed(dir, leg));
  testing::write(leg_dir / "VERSION", "3.0");
  EXPECT_FALSE(leg_installed(dir, leg));  // no model: it would never be fetched again
  testing::write(leg_dir / "model.jaen.bin", "m");
  EXPECT_FALSE(leg_installed(dir, leg));
  // Separate vocabularies count as a pair, so the source one alone leaves the leg incomplete.
  testing::write(leg_dir / "srcvocab.jaen.spm", "v");
  EXPECT_FALSE(leg_installed(dir, leg));
  testing::write(leg_dir / "trgvocab.jaen.spm", "v");
  EXPECT_TRUE(leg_installed(dir, leg));
  // VERSION has to be a regular file: a folder of that name doesn't count, while a link to a
  // regular file does.
  std::filesystem::remove(leg_dir / "VERSION");
  std::filesystem::create_directory(leg_dir / "VERSION");
  EXPECT_FALSE(leg_installed(dir, leg));
  std::filesystem::remove(leg_dir / "VERSION");
  testing::write(dir / "real-version", "3.0");
  std::filesystem::create_symlink(dir / "real-version", leg_dir / "VERSION");
  EXPECT_TRUE(leg_installed(dir, leg));
}

TEST(Registry, DirSizeCountsFilesAndLinksThemselves) {
  TempDir d("size");
  EXPECT_EQ(dir_size(d.path()), 0u);
  EXPECT_EQ(dir_size(d.path() / "absent"), 0u);
  testing::write(d.path() / "a", std::string(100, 'a'));
  testing::write(d.path() / "sub" / "deeper" / "b", std::string(1000, 'b'));
  std::filesystem::create_symlink(d.path() / "sub", d.path() / "link");  // 4 bytes of its own
  // The link adds the length of the path it stores, not the contents behind it; following it would
  // count the 1000 bytes twice.
  EXPECT_EQ(dir_size(d.path()), 100u + 1000u + std::filesystem::path(d.path() / "sub").string().size());
}

// One process: the list is fetched once, kept, and written to records.json.
TEST(RegistryFetch, FetchesOnceAndKeepsACopy) {
  TempDir home("fetch");
  auto dir = home.path() / "offline-mt";
  // Before init() there is no folder, so two calls report not ready and languages() just returns
  // nothing.
  EXPECT_EQ(status("en", "de").error(), kNotReady);
  EXPECT_EQ(fetch_records().error(), kNotReady);
  EXPECT_TRUE(languages("en").empty());
  init(home.path());
  FakeRegistry fake;
  ::setenv("VARNEL_TEST_MT_ORIGIN", fake.origin().c_str(), 1);

  // No answer and no copy: the network's message, nothing kept.
  auto down = fetch_records();
  EXPECT_EQ(down.error(), "Mozilla's model list didn't answer (503 Service Unavailable).");
  // Without a list, status() still answers, with download and 0 bytes.
  EXPECT_EQ(status("en", "de")->status, "download");
  EXPECT_EQ(status("en", "de")->bytes, 0u);
  // An answer that does not parse fails without touching the copy.
  fake.set_records("{\"nodata\": []}");
  EXPECT_NE(fetch_records().error().find("data"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "records.json"));

  json records = json::array({
      record("model.ende.bin", "model", "en", "de", "3.0", "h", "m", 40),
      record("vocab.ende.spm", "vocab", "en", "de", "3.0", "h", "v", 2),
      record("model.jaen.bin", "model", "ja", "en", "3.0", "h", "m", 30),
      record("vocab.jaen.spm", "vocab", "ja", "en", "3.0", "h", "v", 3),
      record("model.enpt.bin", "model", "en", "pt", "3.0", "h", "m", 1),
      record("vocab.enpt.spm", "vocab", "en", "pt", "3.0", "h", "v", 1),
      record("model.ptes.bin", "model", "pt", "en", "3.0", "h", "m", 1),
      record("vocab.pten.spm", "vocab", "pt", "en", "3.0", "h", "v", 1),
      record("model.enko.bin", "model", "en", "ko", "3.0", "h", "m", 1),  // no vocabulary
      record("model.enfr.bin", "model", "en", "fr", "4.0", "h", "m", 1),  // unusable version
  });
  std::string body = json{{"data", records}}.dump();
  // A byte-order mark and a charset: the mark wins and is removed.
  fake.set_records("\xEF\xBB\xBF" + body, "application/json; charset=ISO-8859-1");
  auto first = fetch_records();
  ASSERT_TRUE(first) << first.error();
  // Ten records are kept even though ko and fr can't be used; usability is judged later, when
  // files are picked.
  EXPECT_EQ((*first)->size(), 10u);
  EXPECT_EQ(testing::slurp(dir / "records.json"), body);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "records.json");  // no temporary left

  auto seen = fake.requests();
  // Three requests for three fetch_records() calls: the status() calls in between sent none.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/v1/buckets/main/collections/translations-models-v2/records");
  EXPECT_EQ(seen[0]["agent"], "Varnel-Desktop");

  // Later network trouble changes nothing: the list is kept.
  fake.stop();
  auto again = fetch_records();
  ASSERT_TRUE(again);
  // The same address shows that the list came from memory and wasn't parsed again.
  EXPECT_EQ(again->get(), first->get());

  auto st = status("ja", "de");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, "download");
  // Both legs are missing: 30 + 3 for ja-en and 40 + 2 for en-de, 75 in total.
  EXPECT_EQ(st->bytes, 30u + 3u + 40u + 2u);
  EXPECT_GT(st->stored, 0u);
  EXPECT_EQ(status("pt-BR", "pt-PT")->status, "unsupported");
  EXPECT_EQ(status("../x", "en")->status, "unsupported");
  EXPECT_EQ(status("en", "ko")->status, "unsupported");

  // A pivot counts only its missing leg.
  testing::write(dir / "ja-en" / "VERSION", "3.0");
  testing::write(dir / "ja-en" / "model.jaen.bin", "m");
  testing::write(dir / "ja-en" / "vocab.jaen.spm", "v");
  st = status("ja", "de");
  EXPECT_EQ(st->status, "download");
  EXPECT_EQ(st->bytes, 42u);
  EXPECT_EQ(st->stored, dir_size(dir));

  auto ids = [](const std::vector<Language>& ls) {
    std::vector<std::string> out;
    for (const auto& l : ls) out.push_back(l.id + ":" + l.status);
    return out;
  };
  using V = std::vector<std::string>;
  // ko lacks a vocabulary and fr has just an unusable version, so neither is offered. pt is shown
  // as pt-BR.
  EXPECT_EQ(ids(languages("en")), (V{"de:download", "pt-BR:download"}));
  EXPECT_EQ(ids(languages("ja")), (V{"de:download", "en:installed", "pt-BR:download"}));
  EXPECT_EQ(ids(languages("pt-BR")), (V{"de:download", "en:download"}));
  EXPECT_TRUE(languages("../x").empty());
}

TEST(RegistryFetch, TheCopyAnswersWhenTheRegistryCannot) {
  TempDir home("copy");
  init(home.path());
  auto dir = home.path() / "offline-mt";
  ::setenv("VARNEL_TEST_MT_ORIGIN", ("http://127.0.0.1:" + std::to_string(1)).c_str(), 1);
  // A copy that does not parse: its parse message.
  testing::write(dir / "records.json", "{\"data\": 1");
  auto broken = fetch_records();
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
  // A copy that is not UTF-8: the network's message.
  testing::write(dir / "records.json", "{\"data\": [\"\xFF\"]}");
  auto offline = fetch_records();
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().find("parse error"), std::string::npos) << offline.error();
  // A good copy is used and kept.
  testing::write(dir / "records.json",
                 json{{"data", json::array({record("model.ende", "model", "en", "de", "3.0", "h", "m", 5)})}}.dump());
  // Reaching this copy shows that the two failed attempts kept nothing in memory.
  auto cached = fetch_records();
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ((*cached)->size(), 1u);
  std::filesystem::remove(dir / "records.json");
  // The file is gone, so this answer can come from memory alone.
  EXPECT_EQ(fetch_records()->get(), cached->get());
}

TEST(RegistryFetch, TestOriginMustBeLoopback) {
  // Refused in turn: another host, another scheme, no port, a path after the port, and a six-digit
  // port. Each falls back to the public origins.
  for (const char* v : {"http://example.com:80", "https://127.0.0.1:9", "http://127.0.0.1:", "http://127.0.0.1:9/x",
                        "http://127.0.0.1:123456"}) {
    ::setenv("VARNEL_TEST_MT_ORIGIN", v, 1);
    EXPECT_EQ(registry_origin(), "https://firefox.settings.services.mozilla.com") << v;
    EXPECT_EQ(attachment_origin(), "https://firefox-settings-attachments.cdn.mozilla.net") << v;
  }
  ::setenv("VARNEL_TEST_MT_ORIGIN", "http://127.0.0.1:8080", 1);
  // The variable is read again on each call, so the change takes effect at once.
  EXPECT_EQ(registry_origin(), "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace varnel::offline_mt
