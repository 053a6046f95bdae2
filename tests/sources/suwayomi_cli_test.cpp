// The Suwayomi commands through the real program: the ping's outcomes with
// `--invoke`, and through `varnel --serve` a cancel during a stalled page,
// covers asked of MangaDex only for CBZ, and the series in a library scan.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "tests/invoke_cli.h"
#include "tests/library/fixture.h"
#include "tests/served_cli.h"
#include "tests/sources/fake_env.h"
#include "tests/support/fake_mangadex.h"
#include "tests/support/fake_suwayomi.h"
#include "tests/tools/organize/helpers.h"

namespace {

namespace fs = std::filesystem;
namespace vt = varnel::testing;
using json = nlohmann::ordered_json;

// `env` settings that point the program's MangaDex lookups at `md`.
std::string mangadex_env(const vt::FakeMangadex& md) {
  // The values are quoted for the shell, and the blank at the end lets the result stand directly
  // in front of a command. The cover prefix is the bare origin, so cover addresses under /covers
  // fall within it.
  return "env VARNEL_MANGADEX_API='" + md.origin() + "' VARNEL_MANGADEX_COVERS='" + md.origin() +
         "/covers' VARNEL_MANGADEX_COVER_PREFIX='" + md.origin() + "/' VARNEL_MANGADEX_CA_FILE='" +
         md.ca_file().string() + "' ";
}

// The password is fixed to "p", so a fake that expects another one refuses every call made with
// these arguments.
json conn(const std::string& base) { return {{"baseUrl", base}, {"username", "u"}, {"password", "p"}}; }

TEST(SuwayomiCli, PingOutcomes) {
  vt::TempDir t;
  // This fake wants the password "right" while conn sends "p", so the refusal comes before the
  // HTML body matters. The second fake asks for no credentials and lets that body through to the
  // parser.
  vt::FakeSuwayomi fake(nlohmann::json{{"auth", {{"username", "u"}, {"password", "right"}}},
                                       {"routes", {{"/api/v1/source/list", {{"status", 200}, {"body", "<html>"}}}}}});
  vt::FakeSuwayomi open_fake(
      nlohmann::json{{"routes", {{"/api/v1/source/list", {{"status", 200}, {"body", "<html>"}}}}}});
  auto message = [&](const std::string& base) {
    // A failed ping is still a successful command: the exit status is 0 and the failure is found
    // only in the answer.
    auto r = vt::invoke_cli(VARNEL_EXE, t.path(), "suwayomi_ping", conn(base));
    EXPECT_EQ(r.status, 0) << r.out;
    auto answer = json::parse(r.out);
    EXPECT_FALSE(answer["connected"].get<bool>());
    return answer["message"].get<std::string>();
  };
  EXPECT_EQ(message(fake.origin()), "Suwayomi returned 401 Unauthorized for /api/v1/source/list");
  // Nothing is expected to listen on port 1. Only the start of the message is compared, as the
  // rest comes from the failed connection.
  EXPECT_TRUE(message("http://127.0.0.1:1").starts_with("Could not reach Suwayomi: "));
  EXPECT_TRUE(message(open_fake.origin()).starts_with("Bad Suwayomi response for /api/v1/source/list: "));
}

TEST(SuwayomiCli, RedownloadNamesDecodesItsArguments) {
  vt::TempDir t;
  // This folder already takes the name for chapter 12, which forces the numbered name below.
  t.file("lib/S/chapters/Chapter 0012/0001.jpg");
  const json good = {{"libraryRoot", (t / "lib").string()},
                     {"seriesName", "S"},
                     {"chapters", {12, 12.5}},
                     {"volumes", {3}},
                     {"format", "cbz"},
                     {"volumesInRoot", false}};
  auto ok = vt::invoke_cli(VARNEL_EXE, t.path(), "redownload_names", good);
  EXPECT_EQ(ok.status, 0) << ok.out;
  // Chapter 12 would be "Chapter 0012", which exists, so it gets " (2)"; 12.5 is free and keeps
  // its plain name. The j delimiter is needed because "(2)" is followed by a quote.
  EXPECT_EQ(json::parse(ok.out).dump(),
            R"j({"chapters":["Chapter 0012 (2)","Chapter 00012.5"],"volumes":["s_v03.cbz"]})j");
  // A null in a patch removes the argument, except for format, where the null itself is sent. The
  // value 2.0 is refused like 2.5: a volume must be written as an integer, not merely be a whole
  // number. With two arguments missing, the error names seriesName.
  struct Case {
    json patch;
    std::string key;
  } cases[] = {
      {{{"volumes", {2.5}}}, "volumes"},
      {{{"volumes", {2.0}}}, "volumes"},
      {{{"format", nullptr}}, "format"},
      {{{"volumesInRoot", nullptr}}, "volumesInRoot"},
      {{{"seriesName", nullptr}, {"volumes", nullptr}}, "seriesName"},
  };
  for (const auto& k : cases) {
    json args = good;
    for (const auto& [key, value] : k.patch.items())
      if (value.is_null() && key != "format")
        args.erase(key);
      else
        args[key] = value;
    // Arguments that cannot be decoded fail the command itself, so the status is 1 here, unlike a
    // ping that does not get through.
    auto r = vt::invoke_cli(VARNEL_EXE, t.path(), "redownload_names", args);
    EXPECT_EQ(r.status, 1) << k.patch.dump();
    EXPECT_TRUE(r.out.starts_with("invalid args `" + k.key + "` for command `redownload_names`")) << r.out;
  }
}

// Number and index are the same, counted from 1, so a chapter's number can be used directly in the
// page addresses of the routes.
json chapters(int n, int pages) {
  json out = json::array();
  for (int i = 1; i <= n; ++i) out.push_back({{"chapterNumber", i}, {"index", i}, {"pageCount", pages}});
  return out;
}

// The plan puts chapters 1 and 2 into volume 1, so a scenario has to offer both, as chapters(2, 2)
// does. Loose chapters are kept, and the download arguments are added to the connection's own
// keys.
json download_args(const std::string& base, const fs::path& lib, const std::string& format) {
  json a = conn(base);
  a.update({{"mangaId", 7},
            {"libraryRoot", lib.string()},
            {"seriesName", "Blue Harbor"},
            {"plan", {{{"n", 1}, {"chapters", {1, 2}}}}},
            {"format", format},
            {"nameTemplate", nullptr},
            {"deleteLoose", false},
            {"raw", false},
            {"chaptersFolder", false},
            {"volumesInRoot", false}});
  return a;
}

// A server image reaches the interface as raw bytes (an octet stream from
// /ipc), the credentials only in the request to the server itself.
TEST(SuwayomiServe, ImageArrivesAsRawBytes) {
  vt::TempDir t;
  vt::FakeSuwayomi fake(
      nlohmann::json{{"auth", {{"username", "u"}, {"password", "p"}}}, {"page", {{"type", "image/png"}}}});
  vt::Served served(VARNEL_EXE, t.path());
  json args = conn(fake.origin());
  args["path"] = "/api/v1/manga/7/chapter/1/page/0";
  vt::HttpClient client(served.port());
  // The request is built by hand because the test needs the status, the headers and the unparsed
  // body. The session token has to be sent along as a header.
  auto reply = client.request(boost::beast::http::verb::post, "/ipc/suwayomi_image",
                              {{"X-Varnel-Token", served.token()}, {"Content-Type", "application/json"}}, args.dump());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(reply.body, "image/png\n" + vt::FakeSuwayomi::png_image(8, 8));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].authorization, "Basic dTpw");
  // The address points at the same server but is spelled out in full, so it is refused; the
  // unchanged request count shows that this happens before anything is sent.
  args["path"] = fake.origin() + "/api/v1/manga/7/chapter/1/page/0";
  EXPECT_TRUE(served.call("suwayomi_image", args).contains("err"));
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(SuwayomiServe, CancelDuringAStalledPage) {
  vt::TempDir t;
  fs::create_directories(t / "lib" / "Blue Harbor");
  // Pages are counted from 0 in the address, so the stalled one is the last page of the last
  // chapter: everything before it can finish. A stall of 30 seconds is far longer than the time
  // allowed for the cancel.
  vt::FakeSuwayomi fake(nlohmann::json{{"manga", {{"7", {{"chapters", chapters(2, 2)}}}}},
                                       {"routes", {{"/api/v1/manga/7/chapter/2/page/1", {{"stall_ms", 30000}}}}}});
  // The empty MangaDex answer keeps the cover lookup on the local fake.
  vt::FakeMangadex md(nlohmann::json{{"manga", nlohmann::json::array()}}, t / "tls");
  vt::Served served(VARNEL_EXE, t.path(), mangadex_env(md));
  // The call returns only when the download ends, so it runs on a thread of its own while this one
  // sends the cancel.
  auto run = std::async(std::launch::async, [&] {
    return served.call("suwayomi_download_series", download_args(fake.origin(), t / "lib", "cbz"));
  });
  // Waiting for the request to arrive makes sure that the cancel falls into the stall and not
  // before it.
  while (fake.count("/api/v1/manga/7/chapter/2/page/1") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto raised = std::chrono::steady_clock::now();
  EXPECT_EQ(served.call("suwayomi_cancel_download", json::object()).dump(), R"({"ok":null})");
  // The net room notices a raised flag within about a second.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::milliseconds(1500));
  // The value is copied out of the temporary answer, so r stays valid after this statement.
  auto r = run.get()["ok"];
  EXPECT_TRUE(r["cancelled"].get<bool>());
  const auto series = (t / "lib" / "Blue Harbor").string();
  // Both folders are listed as partial, but only chapter 1 counts as downloaded, since chapter 2
  // lacks its second page.
  EXPECT_EQ(r["partial_paths"], json({series + "/Chapter 0001", series + "/Chapter 0002"}));
  EXPECT_EQ(r["chapters_downloaded"], 1);
  // The page that never arrived left nothing behind.
  EXPECT_TRUE(fs::is_regular_file(t / "lib" / "Blue Harbor" / "Chapter 0002" / "0001.jpg"));
  // Page 0 is stored as 0001.jpg, and it has to be the only entry: a leftover from the second page
  // would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "lib" / "Blue Harbor" / "Chapter 0002"), {}), 1);
}

TEST(SuwayomiCli, ARunKilledMidPageLeavesNothingARerunPacks) {
  vt::TempDir t;
  fs::create_directories(t / "lib");
  vt::FakeSuwayomi fake(nlohmann::json{{"manga", {{"7", {{"chapters", chapters(2, 2)}}}}},
                                       {"page", {{"size", 200000}}},
                                       {"routes", {{"/api/v1/manga/7/chapter/2/page/1", {{"stall_ms", 30000}}}}}});
  // The arguments go through a file because their JSON is full of quotes; the quoted cat in the
  // command passes them on as one argument.
  std::ofstream(t / "args.json") << download_args(fake.origin(), t / "lib", "cbz").dump();
  vt::FakeMangadex md(nlohmann::json{{"manga", nlohmann::json::array()}}, t / "tls");
  vt::FakeMangadexEnv md_env(md);
  // The program runs in the background and the shell prints its process id. Its own output is
  // discarded so that the id is the only line to read.
  const std::string cmd = "XDG_CACHE_HOME='" + (t / "xdg").string() +
                          "' " VARNEL_EXE " --invoke suwayomi_download_series \"$(cat '" + (t / "args.json").string() +
                          "')\" >/dev/null 2>&1 & echo $!";
  FILE* p = popen(cmd.c_str(), "r");
  char line[64] = {};
  ASSERT_TRUE(fgets(line, sizeof line, p));
  pclose(p);
  const pid_t pid = std::atoi(line);
  // The kill must come while the second page of chapter 2 is pending. SIGKILL cannot be caught, so
  // the program has no chance to tidy up after itself.
  while (fake.count("/api/v1/manga/7/chapter/2/page/1") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGKILL);
  // The new scenario has no stall, so the second run can finish in the same library folder, on top
  // of what the killed run left there.
  fake.set_scenario({{"manga", {{"7", {{"chapters", chapters(2, 2)}}}}}, {"page", {{"size", 200000}}}});
  auto r =
      vt::invoke_cli(VARNEL_EXE, t.path(), "suwayomi_download_series", download_args(fake.origin(), t / "lib", "cbz"));
  ASSERT_EQ(r.status, 0) << r.out;
  auto volume = json::parse(r.out)["volumes"][0]["file"].get<std::string>();
  auto listing = vt::run("zipinfo -1 '" + volume + "'").out;
  // zipinfo -1 prints one name per line, so 2 chapters of 2 pages give 4 lines; a leftover packed
  // along with them would add another.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4) << listing;
  EXPECT_EQ(listing.find(".part"), std::string::npos) << listing;
}

TEST(SuwayomiServe, CoversOnlyForCbzAndTheSeriesIsScanned) {
  vt::TempDir t;
  // The title equals the series name in download_args, so a lookup finds this entry and its cover
  // for volume 1.
  vt::FakeMangadex md(
      nlohmann::json{
          {"manga",
           {{{"id", "m1"}, {"attributes", vt::titled("Blue Harbor")}, {"covers", {vt::cover("1", "c1.jpg", "ja")}}}}}},
      t / "tls");
  vt::FakeSuwayomi fake(nlohmann::json{{"manga", {{"7", {{"chapters", chapters(2, 2)}}}}}});
  fs::create_directories(t / "lib");
  const std::string env = mangadex_env(md);
  vt::Served served(VARNEL_EXE, t.path(), env);
  // The PDF run has to come first: the fake's log is not cleared in between, so it can only be
  // empty before the CBZ run.
  auto pdf = served.call("suwayomi_download_series", download_args(fake.origin(), t / "lib", "pdf"));
  ASSERT_TRUE(pdf.contains("ok")) << pdf.dump() << served.log();
  EXPECT_TRUE(md.requests().empty());
  auto cbz = served.call("suwayomi_download_series", download_args(fake.origin(), t / "lib", "cbz"));
  ASSERT_TRUE(cbz.contains("ok")) << cbz.dump();
  EXPECT_FALSE(md.requests().empty());
  // Each cover is a pair of volume number and address, the address being made of the covers base,
  // the manga id and the file name.
  EXPECT_EQ(cbz["ok"]["volume_covers"], json::parse(R"([[1, ")" + md.origin() + R"(/covers/m1/c1.jpg"]])"));
  auto scan = served.call("scan_library", {{"root", (t / "lib").string()}});
  ASSERT_TRUE(scan.contains("ok")) << scan.dump();
  // Both downloads went to the same series name, so the scan must find one series and not one for
  // each format.
  ASSERT_EQ(scan["ok"].size(), 1u);
  EXPECT_EQ(scan["ok"][0]["title"], "Blue Harbor");
}

}  // namespace
