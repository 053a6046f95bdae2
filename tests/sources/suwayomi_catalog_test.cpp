// Status, sources, icons, the extension install, searches and chapter
// lists against the fake Suwayomi server.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "sources/suwayomi/catalog.h"
#include "tests/support/fake_suwayomi.h"

namespace varnel::suwayomi {
namespace {

namespace fs = std::filesystem;
using testing::FakeSuwayomi;

// The ids cover the forms a server may send: text, number, null, and zero written three ways.
// ping() counts 4 of these six entries while sources() returns 3, so the two apply different
// filters; a change to this list moves both expectations.
const json kSources = json::parse(R"([
  {"id": "0", "name": "Local source", "lang": "localsourcelang"},
  {"id": 0, "name": "Zero", "lang": "en"},
  {"id": "00", "name": "Double zero", "lang": "en", "displayName": "DZ", "iconUrl": "/icon/a.png", "baseUrl": "https://dz"},
  {"id": 12, "name": "Twelve", "lang": "fr"},
  {"id": null, "name": "No id"},
  {"id": "x"}
])");

// The source list, not the about page, decides whether the server counts as connected; the about
// page supplies only the version text.
TEST(SuwayomiStatus, PingOutcomes) {
  FakeSuwayomi fake{{{"about", {{"version", "v2.1"}, {"revision", "r9"}}}, {"sources", kSources}}};
  Client client;
  auto up = ping(Conn(fake.origin(), "", ""), client);
  // The revision goes in brackets after the version. The raw string needs its j delimiter because
  // the text itself contains a bracket followed by a quote, which would end a plain raw string
  // early.
  EXPECT_EQ(to_json(up).dump(), R"j({"connected":true,"version":"v2.1 (r9)","sources":4,"message":null})j");

  // An empty revision adds no brackets, and an object where the source list should be an array
  // counts as 0 sources without failing the ping.
  fake.set_scenario({{"about", {{"version", "v2.1"}, {"revision", ""}}}, {"sources", json::object()}});
  EXPECT_EQ(to_json(ping(Conn(fake.origin(), "", ""), client)).dump(),
            R"({"connected":true,"version":"v2.1","sources":0,"message":null})");

  // The about page answers here, yet the refused source list still makes the whole ping a failure:
  // the version is dropped to null and the message carries the list's error.
  fake.set_scenario({{"about", {{"version", "v2"}}}, {"routes", {{"/api/v1/source/list", {{"status", 401}}}}}});
  EXPECT_EQ(
      to_json(ping(Conn(fake.origin(), "", ""), client)).dump(),
      R"({"connected":false,"version":null,"sources":0,"message":"Suwayomi returned 401 Unauthorized for /api/v1/source/list"})");

  fake.set_scenario({{"sources", json::array()}});  // no "about": the version stays unknown
  EXPECT_EQ(to_json(ping(Conn(fake.origin(), "", ""), client)).dump(),
            R"({"connected":true,"version":null,"sources":0,"message":null})");
}

TEST(SuwayomiStatus, SourcesSkipTheLocalOneAndIdless) {
  FakeSuwayomi fake{{{"sources", kSources}}};
  Client client;
  auto list = sources(Conn(fake.origin(), "", ""), client);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.id);
  // Ids are compared as text, so "00" is kept although it equals zero as a number, while 0 is
  // dropped both as text and as a number. The number 12 turns into "12", the entry with a null id
  // disappears, and the server's order is kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"00", "12", "x"}));
  EXPECT_EQ(
      to_json((*list)[0]).dump(),
      R"({"id":"00","name":"Double zero","lang":"en","display_name":"DZ","icon_url":"/icon/a.png","base_url":"https://dz"})");
}

TEST(SuwayomiStatus, IconsAreFittedIntoSixtyFour) {
  // The icons are given as width and height. The text route answers 200 with a body that cannot be
  // decoded, so its failure has to come from the image step and not from the status.
  FakeSuwayomi fake{{{"icons", {{"/icon/16.png", {16, 16}}, {"/icon/wide.png", {300, 150}}}},
                     {"routes", {{"/icon/text.png", {{"status", 200}, {"body", "not an image"}}}}}}};
  Client client;
  Conn c(fake.origin(), "", "");
  // The longer side becomes 64 and the other follows in proportion, upwards as well as downwards:
  // 16x16 grows to 64x64, and 300x150 becomes 64 wide and 150 * 64 / 300 = 32 high.
  for (auto [path, w, h] : {std::tuple{"/icon/16.png", 64, 64}, std::tuple{"/icon/wide.png", 64, 32}}) {
    auto url = icon_data(c, client, path);
    ASSERT_TRUE(url) << url.error();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    auto png = base::base64_decode(url->substr(prefix.size()));
    ASSERT_TRUE(png);
    // libvips reads from this buffer without copying it, so png has to outlive img. The closing
    // nullptr ends the variadic option list.
    VipsImage* img = vips_image_new_from_buffer(png->data(), png->size(), "", nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(vips_image_get_width(img), w) << path;
    EXPECT_EQ(vips_image_get_height(img), h) << path;
    // The loader hands over a reference that the caller owns; it is released here, while png is
    // still alive.
    g_object_unref(img);
  }
  // A path of blanks counts as no icon and gets a fixed text, which a caller can tell apart from a
  // failed fetch.
  auto blank = icon_data(c, client, "   ");
  EXPECT_TRUE(!blank && blank.error() == "No icon");
  EXPECT_FALSE(icon_data(c, client, "/icon/text.png"));
  // The count of one shows that the undecodable icon was really requested, and that the failure
  // did not cause a second request.
  EXPECT_EQ(fake.count("/icon/text.png"), 1u);
}

// A server image: its media type, a newline, its bytes; credentials only
// to the server's own origin, never for an absolute address.
TEST(SuwayomiImage, ServerRelativeImagesOnly) {
  // Requests need the credentials u and p. The odd routes cover a type that is no image, a type in
  // mixed case with a parameter, and a plain error status.
  FakeSuwayomi fake{{{"auth", {{"username", "u"}, {"password", "p"}}},
                     {"page", {{"type", "image/png"}}},
                     {"routes",
                      {{"/thumb/odd", {{"body", "GIF89a"}, {"type", "text/plain; charset=utf-8"}}},
                       {"/thumb/webp", {{"body", "RIFF"}, {"type", "Image/WebP; q=1"}}},
                       {"/thumb/gone", {{"status", 404}, {"body", "no"}}}}}}};
  Client client;
  Conn c(fake.origin(), "u", "p");
  const std::string page = "/api/v1/manga/7/chapter/1/page/0";
  // The query string is part of the given path and must not stop the page from being found.
  auto png = server_image(c, client, page + "?useCache=true");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(*png, "image/png\n" + FakeSuwayomi::png_image(8, 8));
  EXPECT_EQ(fake.requests().back().authorization, "Basic dTpw");

  // A type that is not an image is replaced by image/jpeg while the bytes pass unchanged. A real
  // image type is put in lower case and loses its parameters, so "Image/WebP; q=1" becomes
  // "image/webp".
  const std::pair<const char*, const char*> typed[] = {{"/thumb/odd", "image/jpeg\nGIF89a"},
                                                       {"/thumb/webp", "image/webp\nRIFF"}};
  for (const auto& [path, want] : typed) {
    auto r = server_image(c, client, path);
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ(*r, want) << path;
  }
  auto gone = server_image(c, client, "/thumb/gone");
  EXPECT_TRUE(!gone && gone.error() == "Suwayomi returned 404 Not Found for /thumb/gone");
  // The same page that was served above is refused with a wrong password, so the credentials come
  // from the Conn of each call and not from what the client sent before.
  auto denied = server_image(Conn(fake.origin(), "u", "wrong"), client, page);
  EXPECT_TRUE(!denied && denied.error().starts_with("Suwayomi returned 401"));

  // Clearing the log here lets the last check prove that none of the refused paths below led to a
  // request.
  fake.reset();
  // Even the server's own origin is refused when spelled out. The second form starts with a slash
  // but names a host, and the third has no leading slash. The explicit std::string keeps the
  // elements of the list to one type, which the loop needs.
  for (const std::string& absolute :
       {fake.origin() + page, "//127.0.0.1:" + std::to_string(fake.port()) + page, std::string("thumb/odd")}) {
    auto r = server_image(c, client, absolute);
    EXPECT_FALSE(r) << absolute;
  }
  EXPECT_FALSE(server_image(c, client, " "));
  EXPECT_TRUE(fake.requests().empty());
}

TEST(SuwayomiInstall, JarNamesFromErrors) {
  // The name is what follows the last slash or backslash, up to and including ".jar"; text after
  // it is ignored, as in "x.jar exists". Without a separator the leading blanks are cut off, and
  // without ".jar" there is no name.
  std::pair<const char*, std::optional<std::string>> cases[] = {
      {"FileAlreadyExistsException: /srv/data/extensions/weebcentral-v1.4.2.jar", "weebcentral-v1.4.2.jar"},
      {"C:\\data\\x.jar exists", "x.jar"},
      {"  a b.jar", "a b.jar"},
      {"FileAlreadyExists, no file", std::nullopt},
      {"/.jar", ".jar"},
  };
  for (const auto& [message, name] : cases) EXPECT_EQ(jar_name_from_error(message), name) << message;
  // Extraction and acceptance are separate steps: jar_name_from_error returns "a b.jar" and
  // ".jar", and safe_jar_name refuses both. A name taken from a message therefore has to pass this
  // check before it is used as a file name.
  for (const char* ok : {"weebcentral-v1.4.2.jar", "a_b.jar"}) EXPECT_TRUE(safe_jar_name(ok)) << ok;
  for (const char* bad : {"a b.jar", ".jar", "..jar", "x.jar.txt", "FileAlreadyExistsException: x.jar"})
    EXPECT_FALSE(safe_jar_name(bad)) << bad;
}

TEST(SuwayomiInstall, OnlyTheManagedServerIsTouched) {
  // An empty address counts as the managed server. The blanks and trailing slashes do not matter
  // because Conn strips them before the comparison.
  for (const char* base : {"", "http://127.0.0.1:4567", "http://localhost:4567/", " http://127.0.0.1:4567// "})
    EXPECT_TRUE(is_managed(Conn(base, "", ""))) << base;
  // Each of these differs from the managed address in one part only, the port, the scheme or the
  // host, and one difference is enough.
  for (const char* base : {"http://127.0.0.1:4568", "https://127.0.0.1:4567", "http://192.168.1.2:4567"})
    EXPECT_FALSE(is_managed(Conn(base, "", ""))) << base;
}

TEST(SuwayomiInstall, PackageTravelsAsAVariable) {
  FakeSuwayomi fake{json::object()};
  Client client;
  Conn c(fake.origin(), "", "");
  // A missing package and one made only of blanks both select the default package.
  for (std::optional<std::string> pkg : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto r = install_source(c, client, pkg, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pkg_name, kDefaultPackage);
  }
  // The quote, braces and hash would end the string and change the query if the name were pasted
  // into the GraphQL text. The leading blank shows that a name which is not all blanks is passed
  // on untrimmed.
  const std::string odd = " a\"}) { x } #";
  auto r = install_source(c, client, odd, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r).dump(), json({{"installed", true}, {"pkg_name", odd}, {"name", odd}}).dump());
  auto body = json::parse(fake.requests().back().body);
  // Parsing the body first undoes the JSON escaping, so the name can be compared exactly: it sits
  // in the variables and does not occur in the query.
  EXPECT_EQ(body["variables"]["id"], odd);
  EXPECT_EQ(body["query"].get<std::string>().find(odd), std::string::npos);
}

// The server knows an extension only after it fetched its stores' lists:
// the install asks for that first, and a package no store offers answers
// the server's own error.
TEST(SuwayomiInstall, FetchesTheExtensionListFirst) {
  // The fake offers the default package and no other.
  FakeSuwayomi fake{{{"extensions", {std::string(kDefaultPackage)}}}};
  Client client;
  Conn c(fake.origin(), "", "");
  const std::string unknown = "Exception while fetching data (/updateExtension) : List is empty.";
  // install_once sends the install without asking for the list, so even an offered package fails.
  // The same package succeeds through install_source below, which shows that the fetch made the
  // difference.
  auto before = install_once(c, client, std::string(kDefaultPackage));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), unknown);
  auto r = install_source(c, client, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->installed);
  // The list has been fetched by now, so this failure means that the package is not offered; the
  // text is the same in both situations.
  auto other = install_source(c, client, std::string("eu.kanade.tachiyomi.extension.en.other"), std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), unknown);
}

TEST(SuwayomiInstall, AnswersAndTheOneRetry) {
  // The folder is emptied first because files left by an earlier run would change what the install
  // finds and deletes.
  const fs::path dir = fs::path(::testing::TempDir()) / "suwa-ext";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "stale.jar") << "x";
  // is_symlink looks at the link itself, so the check after the loop still holds once stale.jar is
  // deleted and the link points at nothing.
  fs::create_symlink(dir / "stale.jar", dir / "link.jar");
  auto exists = [](const char* msg) { return json{{"errors", {{{"message", msg}}}}}; };
  // An empty errors array is not a failure; the answer is then read from data.
  const json installed = {{"errors", json::array()},
                          {"data", {{"updateExtension", {{"extension", {{"isInstalled", true}, {"name", "WC"}}}}}}}};
  // The fake gives one of the answers to each install attempt, and requests counts those attempts
  // without the list fetch. An empty answer means not installed, and an error without a message
  // gets a fixed text. An "already exists" error is retried once, even when it names no jar, and
  // the second error is then the one reported.
  struct Case {
    json answers;
    std::optional<std::string> folder_check;  // a file that must be gone afterwards
    std::string outcome;                      // the answer, or "!" + the failure
    std::size_t requests;
  } cases[] = {
      {json::array({installed}), {}, R"({"installed":true,"pkg_name":"p","name":"WC"})", 1},
      {json::array({json::object()}), {}, R"({"installed":false,"pkg_name":"p","name":""})", 1},
      {json::array({{{"errors", {{{"code", 1}}}}}}), {}, "!Suwayomi rejected the install.", 1},
      {json::array({exists("FileAlreadyExistsException: /x/extensions/stale.jar"), installed}), "stale.jar",
       R"({"installed":true,"pkg_name":"p","name":"WC"})", 2},
      {json::array({exists("FileAlreadyExists"), exists("second refusal")}), {}, "!second refusal", 2},
      {json::array({exists("FileAlreadyExists: /x/link.jar"), installed}),
       {},
       R"({"installed":true,"pkg_name":"p","name":"WC"})",
       2},
  };
  // The cases share one folder and run in order: the fourth removes stale.jar, so by the sixth the
  // link has lost its target.
  for (const auto& k : cases) {
    FakeSuwayomi fake{{{"graphql", k.answers}}};
    Client client;
    auto r = install_source(Conn(fake.origin(), "", ""), client, std::string("p"), dir);
    // Success and failure are folded into one string so that a single comparison covers both; the
    // "!" keeps an error text from passing as an answer.
    EXPECT_EQ(r ? to_json(*r).dump() : "!" + r.error(), k.outcome) << k.answers.dump();
    // The extension list is fetched once, first.
    EXPECT_EQ(fake.count("/api/graphql"), k.requests + 1) << k.answers.dump();
    EXPECT_NE(json::parse(fake.requests().front().body)["query"].get<std::string>().find("fetchExtensions"),
              std::string::npos);
    if (k.folder_check) {
      EXPECT_FALSE(fs::exists(dir / *k.folder_check));
    }
  }
  // The link was never followed nor removed.
  EXPECT_TRUE(fs::is_symlink(dir / "link.jar"));
  // A foreign server's error deletes nothing: no folder is given.
  std::ofstream(dir / "kept.jar") << "x";
  // The same kind of error with no folder given is still retried: the install succeeds only
  // through the second answer, and kept.jar stays although the message names it.
  FakeSuwayomi fake{{{"graphql", json::array({exists("FileAlreadyExists: /x/kept.jar"), installed})}}};
  Client client;
  ASSERT_TRUE(install_source(Conn(fake.origin(), "", ""), client, std::string("p"), std::nullopt));
  EXPECT_TRUE(fs::exists(dir / "kept.jar"));
}

TEST(SuwayomiSearch, RowsAuthorFilterAndChapters) {
  // The scenario mixes numbers with numbers written as text, because the readers accept both. The
  // entry with id 0 and the chapters without a usable number are there to be dropped.
  FakeSuwayomi fake{json::parse(R"({
    "search": {"s/1": [{"id": 5, "title": "A", "inLibrary": true}, {"id": 0, "title": "zero"},
                       {"id": "42", "title": "B", "thumbnailUrl": "/t.jpg"}]},
    "filters": {"s/1": [{"type": "Select", "filter": {"name": "Author"}}, {"type": "Text", "filter": {"name": "Genre"}},
                        {"type": "Text", "filter": {"name": "Author name"}}],
                "2": [{"type": "Text", "filter": {"name": "Artist"}}]},
    "manga": {"9": {"title": "T", "author": "Au",
                    "chapters": [{"chapterNumber": "12.5", "index": 1, "name": "x"}, {"chapterNumber": null},
                                 {"chapterNumber": "abc"}, {"chapterNumber": " 3"}, {"chapterNumber": "NaN"},
                                 {"chapterNumber": "inf"}, {"chapterNumber": 4, "pageCount": "8"}]}}
  })")};
  Client client;
  Conn c(fake.origin(), "", "");
  // A blank term is still searched for, with an empty searchTerm, unlike a blank author further
  // down. Of the three rows, the one with id 0 is left out.
  auto rows = search(c, client, "s/1", "   ");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(to_json((*rows)[0]).dump(), R"({"id":5,"title":"A","url":"","thumbnail_url":"","in_library":true})");
  EXPECT_EQ((*rows)[1].id, 42);
  // The slash in the source id is escaped as %2F; left as it is, it would split the id into two
  // path segments.
  EXPECT_EQ(fake.requests().back().target, "/api/v1/source/s%2F1/search?searchTerm=&pageNum=1");

  fake.reset();
  // A blank author gives an empty list before anything is sent.
  EXPECT_TRUE(search_author(c, client, "s/1", "  ")->empty());
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_EQ(search_author(c, client, "s/1", " Mia ")->size(), 2u);
  auto post = fake.requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/v1/source/s%2F1/quick-search?pageNum=1");
  // The position is the index in the source's filter list, counted from 0. Entry 0 is named Author
  // but is not a text filter, entry 1 is a text filter for the genre, so entry 2 is used. The
  // author is sent trimmed, and searchTerm stays empty.
  EXPECT_EQ(json::parse(post.body).dump(), R"({"searchTerm":"","filter":[{"position":2,"state":"Mia"}]})");
  fake.reset();
  // This source has a text filter, but none for the author. The single request shows that the
  // search stops after reading the filters, with no unfiltered search in its place.
  EXPECT_TRUE(search_author(c, client, "2", "Mia")->empty());
  EXPECT_EQ(fake.requests().size(), 1u);

  auto chapters = chapter_pages(c, client, 9, true);
  ASSERT_TRUE(chapters);
  EXPECT_EQ(fake.requests().back().target, "/api/v1/manga/9/chapters?onlineFetch=true");
  json got = json::array();
  for (const auto& ch : *chapters) got.push_back(to_json(ch));
  // Two of the seven chapters remain. Null, "abc", "NaN" and "inf" are no usable numbers, and " 3"
  // fails because of its leading blank. A page count sent as text is read as a number, and a
  // missing one becomes 0.
  EXPECT_EQ(got.dump(), R"([{"number":12.5,"page_count":0,"name":"x"},{"number":4.0,"page_count":8,"name":""}])");
  // With false no onlineFetch parameter is added, and fields the server leaves out come back as
  // empty strings.
  auto meta = manga_meta(c, client, 9, false);
  ASSERT_TRUE(meta);
  EXPECT_EQ(fake.requests().back().target, "/api/v1/manga/9");
  EXPECT_EQ(to_json(*meta).dump(), R"({"title":"T","author":"Au","artist":"","real_url":""})");
  auto missing = manga_meta(c, client, 8, true);
  EXPECT_TRUE(!missing && missing.error() == "Suwayomi returned 404 Not Found for /api/v1/manga/8");
}

}  // namespace
}  // namespace varnel::suwayomi
