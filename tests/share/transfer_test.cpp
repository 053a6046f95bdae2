// Share transfers on 127.0.0.1: the routes and their refusals, receiving an
// offer into the library, sendable items and packing, a pull device, and
// pushes between two services over TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "share/items.h"
#include "share/receive.h"
#include "share/routes.h"
#include "share/send.h"
#include "share/transfers.h"
#include "tests/http_client.h"
#include "tests/share/fake_service.h"

namespace varnel::share {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using testing::HttpClient;
using namespace std::chrono_literals;

// A folder that lives as long as the object. Do not copy one: the copy's destructor would delete
// the folder under the original.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    // The tag keeps the folders of one process apart, the process id those of parallel runs. What
    // an earlier run left under the same name is removed first, so a test starts with an empty
    // folder.
    path = fs::temp_directory_path() / ("varnel-share2-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Creates the missing parents and replaces an existing file. The stream is a temporary, so the
// file is closed, with its bytes written, before the caller's next statement.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected bytes also
// catches a missing file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Any ".part" file left under `dir`.
bool part_left(const fs::path& dir) {
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().ends_with(".part")) return true;
  return false;
}

// A sender without a TLS port or fingerprint. The id is what offers and answers are matched on.
Device device(const std::string& id, const std::string& name = "Sender") {
  return Device{id, name, "linux", "0.11.0", std::nullopt, std::nullopt};
}

// Converts through the real OfferBody writer, so these offers have the form that the service's own
// reader expects.
json offer_json(const std::string& from, const std::vector<OfferItem>& items) {
  OfferBody b{device(from), items};
  return b;
}

// Polls every 10 ms until the condition holds or the limit has passed. The last call after the
// loop gives a condition that came true during the final sleep its chance.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// Returns a copy, so the checks that follow look at one moment and not at a record that handlers
// may still change. at() throws for an unknown id.
Incoming incoming_of(Shared& s, const std::string& id) {
  return s.incoming.with([&](auto& m) { return m.at(id); });
}

TEST(ShareNames, CleanNameTable) {
  const std::string cjk = "\xe6\xbc\xab";  // 3 bytes, one character
  // 100 characters are fewer than the 180 that a name may have, so for this name the byte limit
  // alone decides the cut.
  std::string long_cjk;
  for (int i = 0; i < 100; ++i) long_cjk += cjk;
  struct Case {
    std::string in;
    // nullopt when nothing usable is left, as for a name of dots and spaces.
    std::optional<std::string> out;
  } cases[] = {
      {"..hidden.cbz", "hidden.cbz"},
      {"a/b:c?.cbz", "a_b_c_.cbz"},
      {" . . ", std::nullopt},
      {"", std::nullopt},
      {"tab\there|*\"<>\\", "tab_here______"},
      {"\xc2\x85x", "_x"},                 // a C1 control, though white space
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},  // ideographic spaces trimmed
      {std::string(200, 'a'), std::string(180, 'a')},
      // 100 CJK characters and ".cbz" are 304 bytes: cut to whole characters
      // within the byte limit, the extension kept.
      {long_cjk + ".cbz", long_cjk.substr(0, (kNameBytes - 4) / 3 * 3) + ".cbz"},
  };
  // The expected cut of the long name takes 4 bytes for ".cbz" off the limit. Dividing by 3 and
  // multiplying again rounds the rest down to whole 3-byte characters, so no character is split.
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
}

// Where an item would be saved, given the library folders. The files laid out first decide it: a
// series that exists keeps its own folder and habits, and a new one goes into the first root.
TEST(ShareNames, DestinationsOfTheBlueHarborCases) {
  TempDir t("dest");
  fs::path a = t.path / "A", b = t.path / "B";
  // Blue Harbor exists in the second root alone, in lower case and with an underscore. The match
  // has to see through both and look past the first root.
  write(b / "blue_harbor" / "volumes cbz" / "Vol 00.cbz", "x");
  // The two other series differ in how they keep chapters: Loose Ends as archives in the series
  // folder, Pages as a folder of images.
  write(a / "Loose Ends" / "Ch 1.cbz", "x");
  write(a / "Pages" / "Ch 1" / "01.jpg", "x");
  fs::create_directories(a);
  std::vector<std::string> roots = {a.string(), b.string()};
  struct Case {
    OfferItem item;
    // nullopt is a refusal: an unknown kind, a name or series of dots, or an extension that does
    // not fit the kind. A ".zip" is refused as a volume and accepted as a chapter.
    std::optional<fs::path> dest;
  } cases[] = {
      {{"Blue Harbor", "volume", "Vol 01.cbz", 1}, b / "blue_harbor" / "volumes cbz" / "Vol 01.cbz"},
      {{"Red Tide", "volume", "Vol 01.cbz", 1}, a / "Red Tide" / "volumes cbz" / "Vol 01.cbz"},
      {{"Red Tide", "volume", "Vol 01.pdf", 1}, a / "Red Tide" / "volumes pdf" / "Vol 01.pdf"},
      // A chapter goes where the series keeps its chapters, hiding neither
      // its volumes nor its chapter folders: organized into volumes or kept
      // as folders, on the "chapters" shelf; beside chapter archives or in a
      // new series, in the series folder.
      {{"Blue Harbor", "chapter", "Chapter 3.cbz", 1}, b / "blue_harbor" / "chapters" / "Chapter 3.cbz"},
      {{"Blue Harbor", "chapter", "Ch 1.zip", 1}, b / "blue_harbor" / "chapters" / "Ch 1.zip"},
      {{"Pages", "chapter", "Ch 2.cbz", 1}, a / "Pages" / "chapters" / "Ch 2.cbz"},
      {{"Loose Ends", "chapter", "Ch 2.cbz", 1}, a / "Loose Ends" / "Ch 2.cbz"},
      {{"Red Tide", "chapter", "Ch 2.cbz", 1}, a / "Red Tide" / "Ch 2.cbz"},
      {{"Blue Harbor", "volume", "Vol 1.zip", 1}, std::nullopt},
      {{"Blue Harbor", "extra", "Vol 1.cbz", 1}, std::nullopt},
      {{"Blue Harbor", "volume", " .. ", 1}, std::nullopt},
      {{"..", "volume", "Vol 1.cbz", 1}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dest_for(roots, c.item), c.dest) << c.item.series << " " << c.item.name;
  // The item is one that had a destination above, so the missing roots are the reason for the
  // refusal.
  EXPECT_EQ(dest_for({}, cases[0].item), std::nullopt);
  // A new series that receives volumes too keeps its chapters on the shelf.
  EXPECT_EQ(dest_for(roots, {"Red Tide", "chapter", "Ch 2.cbz", 1}, true), a / "Red Tide" / "chapters" / "Ch 2.cbz");
  // A series name past 180 characters gets its first 180.
  auto longer = dest_for(roots, {std::string(200, 's'), "chapter", "c.cbz", 1});
  ASSERT_TRUE(longer);
  // A chapter of a new series goes straight into the series folder, so the parent folder's name is
  // the shortened series name.
  EXPECT_EQ(longer->parent_path().filename().string(), std::string(180, 's'));
}

// One request per row, with status and exact body. The rows also fix the order of the checks: a
// malformed index is a 400 even for an unknown offer, and a well-formed one gets as far as the
// 404.
TEST(ShareRoutes, EveryRouteAndRefusal) {
  Service s;
  auto& shared = *s.run->shared;
  std::uint16_t port = s.run->port;
  // An offer that carries the service's own device id is refused, which the table checks with an
  // otherwise good item.
  std::string own = shared.device.id;
  std::string hello = json(shared.device).dump();
  std::vector<OfferItem> one = {{"S", "volume", "v.cbz", 3}};
  // The items are valid by themselves, so the refusal comes from their number, 2001.
  std::vector<OfferItem> many(2001, one[0]);
  std::string big_presence = json(device("p")).dump();
  // As a whole this is valid JSON, since white space may surround the value. Its first
  // kPresenceBodyLimit bytes end just after the opening brace, so a handler that stops reading
  // there is left with a body it cannot parse.
  big_presence = std::string(kPresenceBodyLimit - 1, ' ') + big_presence + std::string(3000, ' ');
  struct Case {
    http::verb verb;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {http::verb::get, "/share", "", 200, hello},
      {http::verb::get, "/share/hello", "", 200, hello},
      {http::verb::head, "/share/hello", "", 404, ""},
      {http::verb::post, "/share/hello", "", 404, R"({"error":"not found"})"},
      {http::verb::get, "/share/presence", "", 404, R"({"error":"not found"})"},
      {http::verb::put, "/share/inbox/x", "", 404, R"({"error":"not found"})"},
      {http::verb::get, "/share/nothing", "", 404, R"({"error":"not found"})"},
      {http::verb::post, "/share/presence", "{", 400, R"({"error":"bad device"})"},
      {http::verb::post, "/share/presence", big_presence, 400, R"({"error":"bad device"})"},
      {http::verb::get, "/share/inbox", "", 400, R"({"error":"device required"})"},
      {http::verb::get, "/share/inbox?x=1&device=", "", 400, R"({"error":"device required"})"},
      {http::verb::get, "/share/inbox?device=nobody", "", 200, R"({"offers":[]})"},
      {http::verb::post, "/share/inbox/x", "[]", 400, R"({"error":"bad answer"})"},
      {http::verb::post, "/share/inbox/x", R"({"device":"d","status":"done"})", 404, R"({"error":"no such offer"})"},
      {http::verb::get, "/share/pull/x", "", 400, R"({"error":"bad request"})"},
      {http::verb::get, "/share/pull/x/-1", "", 400, R"({"error":"bad request"})"},
      {http::verb::get, "/share/pull/x/0?device=d", "", 404, R"({"error":"no such item"})"},
      {http::verb::post, "/share/offer", "{}", 400, R"({"error":"bad offer"})"},
      {http::verb::post, "/share/offer", offer_json("x", {}).dump(), 400, R"({"error":"bad offer"})"},
      {http::verb::post, "/share/offer", offer_json("x", many).dump(), 400, R"({"error":"bad offer"})"},
      {http::verb::post, "/share/offer", offer_json(own, one).dump(), 400, R"({"error":"bad offer"})"},
      {http::verb::get, "/share/offer/", "", 404, R"({"error":"no such offer"})"},
      {http::verb::get, "/share/offer/abc", "", 404, R"({"error":"no such offer"})"},
      {http::verb::post, "/share/offer/abc", "", 405, R"({"error":"method not allowed"})"},
      {http::verb::get, "/share/offer/abc/cancel", "", 405, R"({"error":"method not allowed"})"},
      {http::verb::post, "/share/offer/abc/cancel", "", 200, R"({"ok":true})"},
      {http::verb::put, "/share/upload/abc", "", 400, R"({"error":"bad upload"})"},
      {http::verb::put, "/share/upload/abc/-1", "", 400, R"({"error":"bad upload"})"},
      {http::verb::put, "/share/upload/abc/1/2", "", 400, R"({"error":"bad upload"})"},
      {http::verb::put, "/share/upload/abc/+", "", 400, R"({"error":"bad upload"})"},
      {http::verb::put, "/share/upload/abc/18446744073709551616", "", 400, R"({"error":"bad upload"})"},
      {http::verb::put, "/share/upload/abc/18446744073709551615", "", 404, R"({"error":"no such offer"})"},
      {http::verb::post, "/share/upload/abc/+3", "", 404, R"({"error":"no such offer"})"},
      {http::verb::get, "/share/upload/abc/3", "", 404, R"({"error":"not found"})"},
  };
  // The upload rows fix how an index is read: "+3" is accepted, a lone "+" is not,
  // 18446744073709551615 is the largest 64-bit value and passes, and one more is a bad upload. A
  // wrong verb gives 405 under /share/offer but 404 under /share/upload. Cancelling an unknown
  // offer is answered with ok.
  for (const auto& c : cases) {
    auto r = HttpClient(port).request(c.verb, c.target, {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.answer) << c.target;
    // Holds for refusals as well as for answers, HEAD included.
    EXPECT_EQ(r.headers["content-type"], "application/json") << c.target;
  }
  auto presence = HttpClient(port).request(http::verb::post, "/share/presence", {}, json(device("phone")).dump());
  EXPECT_EQ(presence.status, 200);
  EXPECT_EQ(presence.body, (json{{"device", shared.device}, {"inbox", 0}}.dump()));
}

// Uploads `bytes` to /share/upload/{id}/{index}.
testing::HttpReply upload(std::uint16_t port, const std::string& id, std::uint64_t index, const std::string& bytes) {
  // The index is the item's place in the offer, counted from 0. Every call opens a connection of
  // its own.
  return HttpClient(port).request(http::verb::put, "/share/upload/" + id + "/" + std::to_string(index), {}, bytes);
}

// Takes one offer through its whole life: posted, refused while there is no library folder,
// accepted with two items skipped, uploaded with mistakes in between, done. A second offer is then
// declined.
TEST(ShareReceive, AFakeSendersOfferLandsInTheLibrary) {
  TempDir lib("recv");
  Service s(std::nullopt, 0, 0, "0123456789abcdef", {lib.path.string()});
  auto& shared = *s.run->shared;
  std::uint16_t port = s.run->port;
  // Takes the place of item 1, which must therefore be skipped and the file left as it is.
  write(lib.path / "Blue Harbor" / "Chapter 2.cbz", "old");
  // The sizes add up to 100 + 3 + 5 + 1 = 109, the total in the event. Item 3 is a volume with an
  // extension that volumes may not have.
  std::vector<OfferItem> items = {{"Blue Harbor", "volume", "Vol 01.cbz", 100},
                                  {"Blue Harbor", "chapter", "Chapter 2.cbz", 3},
                                  {"Blue Harbor", "chapter", "Chapter 3.cbz", 5},
                                  {"Other", "volume", "x.zip", 1}};
  auto posted = HttpClient(port).request(http::verb::post, "/share/offer", {}, offer_json("feedbeef", items).dump());
  ASSERT_EQ(posted.status, 200);
  std::string id = json::parse(posted.body)["id"];
  EXPECT_EQ(id.size(), 16u);
  auto offers = s.events_named("share:offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["status"], "pending");
  EXPECT_EQ(offers[0]["total"], 109);
  EXPECT_EQ(offers[0]["peer_fp"], "") << "the sender was not discovered";
  EXPECT_TRUE(shared.peers.with([](auto& p) { return p.count("feedbeef") > 0; })) << "a pull peer by its offer";

  auto state = HttpClient(port).request(http::verb::get, "/share/offer/" + id);
  EXPECT_EQ(state.body, R"({"status":"pending","skipped":[],"received":[]})");
  // Data is refused until the user has answered, even from the sender itself.
  EXPECT_EQ(upload(port, id, 0, "x").body, R"({"error":"offer not accepted"})");

  // The failed answer has to leave the offer pending, or the second try below would be told that
  // it was already answered.
  shared.roots.with([](auto& r) { r.clear(); });
  auto no_root = respond(shared, id, true);
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error(), "Add a library folder first, so Varnel knows where to save what you receive.");
  shared.roots.with([&](auto& r) { r = {lib.path.string()}; });
  auto accepted = respond(shared, id, true);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->status, "accepted");
  EXPECT_EQ(accepted->skipped, (std::vector<std::uint64_t>{1, 3})) << "an existing file and a bad extension";
  // The folders of the two items that remain, in item order. Item 2 goes beside "Chapter 2.cbz"
  // because this series already keeps chapter archives in its own folder.
  EXPECT_EQ(accepted->folders, (std::vector<std::string>{(lib.path / "Blue Harbor" / "volumes cbz").string(),
                                                         (lib.path / "Blue Harbor").string()}));
  EXPECT_EQ(respond(shared, id, true).error(), "That offer was already answered.");
  EXPECT_EQ(respond(shared, "nope", false).error(), "That offer is no longer available. Ask them to send it again.");

  // The rows run in order against one offer. Item 0 comes one byte too long, then one byte short,
  // and both must leave it open so that the right 100 bytes are still taken. Sending it once more
  // is then a skip and not an error.
  struct Up {
    std::uint64_t index;
    std::string body;
    int status;
    std::string answer;
  } ups[] = {
      {0, std::string(101, 'v'), 400, R"({"error":"more data than offered"})"},
      {0, std::string(99, 'v'), 400, R"({"error":"got 99 of 100 bytes"})"},
      {1, "abc", 200, R"({"skipped":true})"},
      {9, "abc", 404, R"({"error":"no such item"})"},
      {0, std::string(100, 'v'), 200, R"({"ok":true,"skipped":false})"},
      {0, std::string(100, 'v'), 200, R"({"skipped":true})"},
  };
  for (const auto& u : ups) {
    auto r = upload(port, id, u.index, u.body);
    EXPECT_EQ(r.status, u.status) << u.index << " " << u.body.size();
    EXPECT_EQ(r.body, u.answer) << u.index << " " << u.body.size();
    // Checked after every row, so a refused upload has to clean up its partial file just as a good
    // one does.
    EXPECT_FALSE(part_left(lib.path));
  }
  EXPECT_EQ(slurp(lib.path / "Blue Harbor" / "volumes cbz" / "Vol 01.cbz"), std::string(100, 'v'));
  // Item 2 is still to come, so the offer is not finished and nothing is announced yet.
  EXPECT_TRUE(s.events_named("share:received").empty());
  // The last item that was not skipped. Storing it completes the offer and triggers the one
  // share:received event.
  EXPECT_EQ(upload(port, id, 2, "12345").body, R"({"ok":true,"skipped":false})");
  EXPECT_EQ(slurp(lib.path / "Blue Harbor" / "Chapter 3.cbz"), "12345");
  EXPECT_EQ(slurp(lib.path / "Blue Harbor" / "Chapter 2.cbz"), "old");

  auto done = incoming_of(shared, id);
  EXPECT_EQ(done.status, "done");
  EXPECT_EQ(done.received, (std::vector<std::uint64_t>{0, 2}));
  // 100 + 5: the refused attempts at item 0 have added nothing.
  EXPECT_EQ(done.bytes, 105u);
  auto received = s.events_named("share:received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["count"], 2);
  // The series come from the whole offer: "Other" is named although its item was skipped. The
  // count covers the two stored files.
  EXPECT_EQ(received[0]["series"], (json{"Blue Harbor", "Other"}));
  // Item 2 gave a skip-free store a moment ago, but a finished offer takes no uploads at all.
  EXPECT_EQ(upload(port, id, 2, "12345").body, R"({"error":"offer not accepted"})");

  // A second offer, answered: decline and the listing order.
  auto second = HttpClient(port).request(http::verb::post, "/share/offer", {}, offer_json("feedbeef", items).dump());
  std::string id2 = json::parse(second.body)["id"];
  // Both offers can carry the same creation time. Moving the second one ahead makes the expected
  // order, newest first, certain.
  shared.incoming.with([&](auto& m) { m[id2].created = done.created + 10; });
  EXPECT_EQ(respond(shared, id2, false)->status, "declined");
  auto listed = list_incoming(shared);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, id2);
}

// Two rules: an offer answers to the address that made it, and one file is written by one upload.
// The clashes are set up by editing the shared state, so the test needs no second machine and no
// timing.
TEST(ShareReceive, OnlyTheSenderReachesItsOfferAndUploadsNeverShareAFile) {
  TempDir lib("race");
  Service s(std::nullopt, 0, 0, "0123456789abcdef", {lib.path.string()});
  auto& shared = *s.run->shared;
  std::uint16_t port = s.run->port;
  std::vector<OfferItem> items = {{"Blue Harbor", "volume", "Vol 01.cbz", 4}};
  auto post = [&] {
    auto r = HttpClient(port).request(http::verb::post, "/share/offer", {}, offer_json("feedbeef", items).dump());
    return json::parse(r.body)["id"].get<std::string>();
  };
  std::string a = post(), b = post();
  // Both offers are accepted while the file does not exist yet, so neither skips the item now. The
  // clash shows when the second upload arrives.
  ASSERT_TRUE(respond(shared, a, true));
  ASSERT_TRUE(respond(shared, b, true));

  // Another address: no offer for state, upload or cancel.
  shared.incoming.with([&](auto& m) { m[a].sender_ip = "10.9.9.9"; });
  for (auto [verb, target] : {std::pair{http::verb::get, "/share/offer/" + a},
                              {http::verb::post, "/share/offer/" + a + "/cancel"},
                              {http::verb::put, "/share/upload/" + a + "/0"}})
    EXPECT_EQ(HttpClient(port).request(verb, target, {}, "abcd").body, R"({"error":"no such offer"})") << target;
  // The stranger's cancel was refused and must also have had no effect.
  EXPECT_EQ(incoming_of(shared, a).status, "accepted");
  shared.incoming.with([&](auto& m) { m[a].sender_ip = "127.0.0.1"; });

  // An index being stored: a second upload of it is skipped, unread.
  shared.incoming.with([&](auto& m) { m[a].uploading.insert(0); });
  EXPECT_EQ(upload(port, a, 0, "abcd").body, R"({"skipped":true})");
  // Without this the real upload below would be skipped as well.
  shared.incoming.with([&](auto& m) { m[a].uploading.clear(); });

  // Two offers of one volume: the first lands, the second counts as existed.
  EXPECT_EQ(upload(port, a, 0, "AAAA").body, R"({"ok":true,"skipped":false})");
  EXPECT_EQ(upload(port, b, 0, "BBBB").body, R"({"ok":true,"skipped":true})");
  EXPECT_EQ(slurp(lib.path / "Blue Harbor" / "volumes cbz" / "Vol 01.cbz"), "AAAA");
  // The item was open when b was accepted, so the upload itself has to record it as skipped, and b
  // may not claim to have received it.
  EXPECT_EQ(incoming_of(shared, b).skipped, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(incoming_of(shared, b).received.empty());
  EXPECT_FALSE(part_left(lib.path));
}

// Three limits on offers that wait for an answer: on the sum of the sizes, on their number per
// address and on their number in all. Age then makes room again.
TEST(ShareReceive, PendingOffersAreCappedAgedAndSummedSafely) {
  Service s;
  auto& shared = *s.run->shared;
  std::uint16_t port = s.run->port;
  std::vector<OfferItem> one = {{"S", "volume", "v.cbz", 3}};
  auto post = [&](const std::vector<OfferItem>& items) {
    return HttpClient(port).request(http::verb::post, "/share/offer", {}, offer_json("feedbeef", items).dump());
  };
  std::string too_many = json{{"error", kTooManyOffers}}.dump();

  // Sizes that do not fit 64 bits are refused, not wrapped.
  auto wrapped = post({{"S", "volume", "a.cbz", UINT64_MAX}, {"S", "volume", "b.cbz", 2}});
  EXPECT_EQ(wrapped.status, 400);
  EXPECT_EQ(wrapped.body, R"({"error":"bad offer"})");

  // One address: 8 pending, then 429; an answered offer makes room.
  std::vector<std::string> ids;
  // The refused offer above must not count, or the last of these would fail.
  for (std::size_t i = 0; i < kPendingPerAddress; ++i) {
    auto r = post(one);
    ASSERT_EQ(r.status, 200) << i;
    ids.push_back(json::parse(r.body)["id"]);
  }
  auto ninth = post(one);
  EXPECT_EQ(ninth.status, 429);
  EXPECT_EQ(ninth.body, too_many);
  // A decline takes the offer out of the pending ones, which leaves seven, so the next post is the
  // eighth again.
  ASSERT_TRUE(respond(shared, ids[0], false));
  EXPECT_EQ(post(one).status, 200);

  // All addresses: 64 pending, then 429; one a day old is dropped.
  shared.incoming.with([&](auto& m) {
    // Moves the offers made so far to another address. The test's own address then has none
    // pending, so the refusal below must come from the total.
    for (auto& [id, o] : m) o.sender_ip = "10.1.1.1";
    // Fills the map to 65 records. One of them is the declined ids[0], which leaves the 64 pending
    // that reach the cap. The filler addresses follow the counter, so none of them comes near the
    // limit per address.
    for (std::size_t i = m.size(); m.size() < kPendingTotal + 1; ++i) {
      Incoming o;
      o.id = "filler" + std::to_string(i);
      o.status = std::string(status::kPending);
      o.created = unix_now();
      o.sender_ip = "10.2.0." + std::to_string(i % 200);
      m[o.id] = o;
    }
  });
  EXPECT_EQ(post(one).status, 429);
  // Exactly as old as the lifetime, which already counts as expired. Dropping it leaves 63, so the
  // next post fits.
  shared.incoming.with([&](auto& m) { m[ids[2]].created = unix_now() - kPendingLifetime; });
  EXPECT_EQ(post(one).status, 200);
  shared.incoming.with([&](auto& m) { EXPECT_EQ(m.count(ids[2]), 0u); });
}

// Cancels an offer while its upload is streaming. The sender must get an answer soon instead of
// being read to the end, and the partial file has to go.
TEST(ShareReceive, ACancelEndsARunningUpload) {
  TempDir lib("cancel");
  Service s(std::nullopt, 0, 0, "0123456789abcdef", {lib.path.string()});
  auto& shared = *s.run->shared;
  std::uint16_t port = s.run->port;
  // 1 GiB, so large that the upload is still under way when the cancel comes.
  std::uint64_t size = 1ull << 30;
  auto r = HttpClient(port).request(http::verb::post, "/share/offer", {},
                                    offer_json("feedbeef", {{"S", "volume", "v.cbz", size}}).dump());
  std::string id = json::parse(r.body)["id"];
  ASSERT_TRUE(respond(shared, id, true));

  HttpClient c(port);
  auto& sock = c.socket();
  // Written by hand because the body is to be sent bit by bit from a thread, not in one request.
  std::string head =
      "PUT /share/upload/" + id + "/0 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  boost::asio::write(sock, boost::asio::buffer(head));
  std::atomic<bool> stop{false};
  // Keeps sending until it is told to stop or the server closes. Without a steady stream the
  // service would be waiting for data instead of storing it.
  std::thread feeder([&] {
    std::string chunk(65536, 'z');
    boost::system::error_code ec;
    while (!stop && !ec) boost::asio::write(sock, boost::asio::buffer(chunk), ec);
  });
  // Bytes on record prove that the upload is running, so the cancel does not merely hit an offer
  // at rest.
  ASSERT_TRUE(eventually([&] { return incoming_of(shared, id).bytes > 0; })) << "progress while it streams";
  auto cancelled_at = std::chrono::steady_clock::now();
  cancel(shared, id);
  http::response<http::string_body> res;
  boost::system::error_code ec;
  // Reads the reply while the feeder still writes: the service answers before it has seen the
  // whole body.
  http::read(sock, c.buffer(), res, ec);
  auto took = std::chrono::steady_clock::now() - cancelled_at;
  stop = true;
  // A write can be blocked on a full socket buffer and would not look at `stop`. The shutdown ends
  // it, so the join returns.
  sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  feeder.join();
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), R"({"error":"cancelled"})");
  EXPECT_LT(took, 3s) << "noticed at the next progress check";
  RecordProperty("cancel_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(incoming_of(shared, id).status, "cancelled");
  // Polled because the partial file may be removed shortly after the reply was sent.
  EXPECT_TRUE(eventually([&] { return !part_left(lib.path); }));
}

// A series with an organized volume, two chapter folders, a chapter archive
// and loose pages.
struct SeriesFixture {
  // Declared first because the two paths below are built from it.
  TempDir t{"series"};
  fs::path series = t.path / "Blue Harbor";
  fs::path archives = t.path / "Red Tide";  // chapter archives only
  // Lays out two series. The names are chosen so that upper case, hidden files, other types, a
  // subfolder and broken UTF-8 each meet a rule of the listing or the packing.
  SeriesFixture() {
    write(series / "volumes cbz" / "Vol.01.cbz", std::string(7, 'v'));
    for (auto name : {"10.jpg", "2.jpg", "1.JPG", ".cover.jpg", "notes.txt", "COMICINFO.XML"})
      write(series / "Ch 5" / name, std::string("page ") + name);
    fs::create_directories(series / "Ch 5" / "sub");
    write(series / "Ch 5" / "sub" / "3.txt", "deep");
    write(series / "Ch 6" / "1.png", "png");
    write(series / "Ch \xff 9" / "1.png", "a name that is not UTF-8 is never offered");
    // The lengths 11 and 5 differ, so the size check shows that the right file was measured.
    write(archives / "Ch 7.cbz", std::string(11, 'c'));
    write(archives / "Ch 8.cbz", std::string(5, 'c'));
  }
};

// Lists what can be sent, prepares a mixed choice and inspects the packed archive with outside
// tools. The failures come last, and they may leave nothing behind in staging.
TEST(ShareItems, SeriesItemsPreparationAndPacking) {
  SeriesFixture f;
  auto items = series_items(f.series, "Blue Harbor");
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.kind + ":" + i.name + ":" + i.label);
  // Volumes come before chapters. A chapter folder is listed under the ".cbz" name that it gets
  // when packed, and the label is the name without that extension. The folder whose name is not
  // UTF-8 is missing.
  EXPECT_EQ(names,
            (std::vector<std::string>{"volume:Vol.01.cbz:Vol.01", "chapter:Ch 5.cbz:Ch 5", "chapter:Ch 6.cbz:Ch 6"}));
  auto archives = series_items(f.archives, "Red Tide");
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_EQ(archives[0].name, "Ch 7.cbz");
  EXPECT_EQ(archives[0].size, 11u);
  // Adds an archive from another series as item 3, so that files and folders are prepared
  // together.
  items.push_back(archives[0]);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].size, 7u);
  // Before packing, the size of a chapter folder is that of the folder as dir_size counts it.
  // prepare() replaces it with the real size of the archive.
  EXPECT_EQ(items[1].size, dir_size(f.series / "Ch 5"));
  EXPECT_EQ(items[0].series, "Blue Harbor");

  TempDir stage("stage");
  ::chmod(stage.path.c_str(), 0700);
  // The folder is put in the middle so that its place, 1, shows up in the name of the packed file.
  auto chosen = std::vector<SendItem>{items[3], items[1], items[0]};
  auto prepared = prepare("t1", chosen, stage.path);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(prepared->staging);
  // The staging folder's name begins with the transfer id, and its parent is open to the owner
  // alone.
  EXPECT_TRUE(prepared->staging->filename().string().starts_with("t1."));
  EXPECT_EQ(prepared->staging->parent_path(), stage.path / "varnel-share");
  EXPECT_EQ(fs::status(stage.path / "varnel-share").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(prepared->items.size(), 3u);
  const auto& packed = prepared->items[1];
  EXPECT_EQ(packed.name, "Ch 5.cbz");
  // The number in front is the item's place in the choice, so two chapters of the same name do not
  // overwrite each other in staging. The name that is offered stays without it.
  EXPECT_EQ(fs::path(packed.path).filename(), "1-Ch 5.cbz");
  EXPECT_EQ(packed.size, fs::file_size(packed.path));
  EXPECT_EQ(prepared->items[0].path, items[3].path) << "files travel unchanged";

  // The packed chapter as the archive tools see it.
  std::string listing;
  // zipinfo in verbose mode, which shows the order of the entries, the compression method and the
  // dates. If it cannot run, the listing stays empty and the checks below fail.
  if (FILE* p = ::popen(("unzip -Z -v '" + packed.path + "' 2>&1").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) listing.append(buf, n);
    ::pclose(p);
  }
  for (auto name : {"1.JPG", "10.jpg", "2.jpg", "COMICINFO.XML"}) EXPECT_NE(listing.find(name), std::string::npos);
  // Hidden files, other types and whatever lies in a subfolder stay out, while COMICINFO.XML goes
  // in, in upper case too.
  for (auto name : {".cover.jpg", "notes.txt", "3.txt", "sub/"}) EXPECT_EQ(listing.find(name), std::string::npos);
  // The entries are in byte order, not in number order: "1." sorts before "10" because a dot comes
  // before a digit, "10" before "2", and digits before letters.
  EXPECT_LT(listing.find("1.JPG"), listing.find("10.jpg"));
  EXPECT_LT(listing.find("10.jpg"), listing.find("2.jpg"));
  EXPECT_LT(listing.find("2.jpg"), listing.find("COMICINFO.XML"));
  EXPECT_EQ(listing.find("deflated"), std::string::npos);
  EXPECT_NE(listing.find("compression method:                             none (stored)"), std::string::npos);
  // A fixed date in place of the pages' own times; it is the earliest one the ZIP format can hold.
  EXPECT_NE(listing.find("1980 Jan 1 00:00:00"), std::string::npos);
  EXPECT_EQ(std::system(("7z t '" + packed.path + "' > /dev/null").c_str()), 0);

  // Failures: a gone item, a name of dots; the staging folder goes with them.
  auto gone = items[3];
  // The file is missing while the item's name still says "Ch 7.cbz". The message names "Ch 9.cbz",
  // so it takes the name from the path.
  gone.path = (f.archives / "Ch 9.cbz").string();
  // A folder that needs packing comes first, so there can already be a staging folder when the
  // missing file is met.
  auto g = prepare("t2", {items[1], gone}, stage.path);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(),
            "\u201c"
            "Ch 9.cbz"
            "\u201d is no longer on disk. Re-scan the series, then pick it again.");
  auto dots = items[3];
  dots.name = " .. ";
  EXPECT_EQ(prepare("t3", {dots}, stage.path).error(), "Bad file name:  .. ");
  std::size_t left = 0;
  // Counts whatever is not the staging folder of the first, successful call. That one has to stay,
  // because its items point into it.
  for (auto& e : fs::directory_iterator(stage.path / "varnel-share")) left += e.path() != *prepared->staging;
  EXPECT_EQ(left, 0u);
  auto files_only = prepare("t4", {items[0], items[3]}, stage.path);
  ASSERT_TRUE(files_only);
  // Files are sent from where they are, so a choice without chapter folders needs no staging.
  EXPECT_FALSE(files_only->staging);
}

// The staging folder sits in a shared temporary place, so one that is found there is checked
// before use: a link is refused, and a folder with wide permissions is narrowed to its owner.
TEST(ShareItems, StagingOnlyInAPrivateFolder) {
  TempDir t("private");
  fs::create_directories(t.path / "elsewhere");
  fs::create_directory_symlink(t.path / "elsewhere", t.path / "varnel-share");
  EXPECT_FALSE(staging_root(t.path)) << "a planted link";
  // Removes the link itself and leaves the folder it points to.
  fs::remove(t.path / "varnel-share");
  fs::create_directory(t.path / "varnel-share");
  ::chmod((t.path / "varnel-share").c_str(), 0777);
  ASSERT_TRUE(staging_root(t.path));
  EXPECT_EQ(fs::status(t.path / "varnel-share").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Plays the part of a device that fetches: it sees the offer in its inbox, accepts, reads the
// items and reports done. The offer and its transfer are put into the shared state by hand, so no
// sending code takes part.
TEST(SharePull, AFakePullDeviceFetchesItsOffer) {
  TempDir t("pull");
  Service s;
  auto& shared = *s.run->shared;
  std::uint16_t port = s.run->port;
  write(t.path / "a.cbz", "0123456789");
  write(t.path / "say \"hi\".cbz", "abc");
  write(t.path / "gone.cbz", "gone");
  write(t.path / "empty.cbz", "");
  fs::create_directories(t.path / "staging");
  // Requests are matched against both peer and ip: the device id is in the request, and the
  // address is the one the connection comes from.
  Outgoing o;
  o.peer = "phone";
  o.ip = "127.0.0.1";
  o.status = "pending";
  o.tmp = t.path / "staging";
  // The sizes are those at the time of the offer: 10, 3, 4 and 0 bytes.
  o.items = {{(t.path / "a.cbz").string(), "S", "volume", "a.cbz", "a", 10},
             {(t.path / "say \"hi\".cbz").string(), "S", "volume", "say \"hi\".cbz", "", 3},
             {(t.path / "gone.cbz").string(), "S", "volume", "gone.cbz", "", 4},
             {(t.path / "empty.cbz").string(), "S", "volume", "empty.cbz", "", 0}};
  shared.outgoing.with([&](auto& m) { m["T1"] = o; });
  Transfer tr;
  // The same id as the offer, which is how the pull routes find the transfer whose progress they
  // update.
  tr.id = "T1";
  tr.status = "waiting";
  set_transfer(shared, tr);
  // The file now has 19 bytes. The device was promised 10 and must get 10, or the length would not
  // agree with the offer.
  write(t.path / "a.cbz", "0123456789 and more");  // grew after the offer
  fs::remove(t.path / "gone.cbz");

  auto get = [&](const std::string& target) { return HttpClient(port).request(http::verb::get, target); };
  auto answer = [&](const std::string& id, const std::string& device, const std::string& st) {
    return HttpClient(port).request(http::verb::post, "/share/inbox/" + id, {},
                                    json{{"device", device}, {"status", st}}.dump());
  };
  auto presence = HttpClient(port).request(http::verb::post, "/share/presence", {}, json(device("phone")).dump());
  // The presence reply tells the device how many offers wait for it, so it knows when to ask for
  // the inbox.
  EXPECT_EQ(json::parse(presence.body)["inbox"], 1);
  auto inbox = json::parse(get("/share/inbox?device=phone").body);
  ASSERT_EQ(inbox["offers"].size(), 1u);
  EXPECT_EQ(inbox["offers"][0]["id"], "T1");
  EXPECT_EQ(inbox["offers"][0]["items"][0],
            (json{{"series", "S"}, {"kind", "volume"}, {"name", "a.cbz"}, {"size", 10}}));
  EXPECT_EQ(get("/share/pull/T1/0?device=phone").body, R"({"error":"no such item"})") << "before the answer";
  // The answers have an order: a pending offer can be accepted but not yet reported as done, and
  // it cannot be accepted twice.
  EXPECT_EQ(answer("T1", "phone", "done").body, R"({"error":"offer is pending"})");
  // The wrong device gets the same text as for an unknown offer, so the reply does not show that
  // the offer exists.
  EXPECT_EQ(answer("T1", "tablet", "accepted").body, R"({"error":"no such offer"})");
  EXPECT_EQ(answer("T1", "phone", "accepted").body, R"({"ok":true})");
  EXPECT_EQ(answer("T1", "phone", "accepted").body, R"({"error":"offer is accepted"})");
  EXPECT_EQ(shared.transfers.with([](auto& m) { return m["T1"].status; }), "sending");

  auto first = get("/share/pull/T1/0?device=phone");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "0123456789") << "stops at the offered size";
  EXPECT_EQ(first.headers["content-type"], "application/octet-stream");
  auto quoted = get("/share/pull/T1/1?device=phone");
  // Double quotes in the name become single ones, since a double quote would end the quoted
  // filename in the header.
  EXPECT_EQ(quoted.headers["content-disposition"], "attachment; filename=\"say 'hi'.cbz\"");
  // 410 means that the item was offered but its file has gone. An index outside the offer gives
  // "no such item" instead.
  EXPECT_EQ(get("/share/pull/T1/2?device=phone").status, 410);
  auto empty = get("/share/pull/T1/3?device=phone");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(get("/share/pull/T1/4?device=phone").body, R"({"error":"no such item"})");
  EXPECT_EQ(get("/share/pull/T1/0?device=tablet").body, R"({"error":"no such item"})");
  auto t1 = shared.transfers.with([](auto& m) { return m["T1"]; });
  // Items 0, 1 and 3 were read to the end. Item 2 had no file and does not count.
  EXPECT_EQ(t1.done, 3u) << "a complete read marks an item served, an empty one too";
  EXPECT_EQ(t1.bytes, 17u);

  // Answers and pulls from another address are refused.
  shared.outgoing.with([](auto& m) { m["T1"].ip = "10.1.1.1"; });
  EXPECT_EQ(answer("T1", "phone", "done").body, R"({"error":"no such offer"})");
  EXPECT_EQ(get("/share/pull/T1/0?device=phone").body, R"({"error":"no such item"})");
  EXPECT_EQ(json::parse(get("/share/inbox?device=phone").body)["offers"].size(), 0u);
  shared.outgoing.with([](auto& m) { m["T1"].ip = "127.0.0.1"; });

  // The report from the device ends the transfer on this side. No more reads are expected after
  // it, so the staging folder can go.
  EXPECT_EQ(answer("T1", "phone", "done").body, R"({"ok":true})");
  EXPECT_EQ(shared.transfers.with([](auto& m) { return m["T1"].status; }), "done");
  EXPECT_FALSE(fs::exists(t.path / "staging")) << "an ended offer loses its staging";
  EXPECT_EQ(json::parse(get("/share/inbox?device=phone").body)["offers"].size(), 0u);

  // A cancel of a finished pull still marks both; clearing removes them.
  cancel(shared, "T1");
  EXPECT_EQ(shared.outgoing.with([](auto& m) { return m["T1"].status; }), "cancelled");
  EXPECT_EQ(shared.transfers.with([](auto& m) { return m["T1"].status; }), "cancelled");
  clear_finished(shared);
  EXPECT_TRUE(list_transfers(shared).empty());
  EXPECT_EQ(shared.outgoing.with([](auto& m) { return m.size(); }), 0u);
}

// Two identities with different fingerprints, one for each side. The impostor test depends on the
// difference: it pins A's fingerprint while B answers.
const Identity& identity_a() {
  static const Identity id = generate_identity().value();
  return id;
}
const Identity& identity_b() {
  static const Identity id = generate_identity().value();
  return id;
}

// Two services: A sends, B receives into its library.
struct Pair {
  // The order of the members matters. B is given lib.path, so the folder must exist before it, and
  // the references need both services running. Destruction goes the other way, so the services are
  // gone before the folders they write to are deleted.
  TempDir lib{"pushlib"};
  TempDir stage{"pushstage"};
  SeriesFixture series;
  Service a{identity_a(), 0, 0, "aaaaaaaaaaaaaaaa"};
  Service b{identity_b(), 0, 0, "bbbbbbbbbbbbbbbb", {lib.path.string()}};
  Shared& sa = *a.run->shared;
  Shared& sb = *b.run->shared;

  Pair() {
    // Asks B for its answer every 20 ms, which keeps the tests short.
    sa.poll_pause = 20ms;
    // Puts A's staging in a folder of this test, so the tests can check that nothing is left
    // there.
    sa.staging_base = stage.path;
    add_peer(identity_b().fingerprint, b.run->tls_port);
  }
  // Enters B as a discovered peer by hand. A second call overwrites the entry, which lets a test
  // change the fingerprint or the TLS port. addr keeps pointing at B's working plain HTTP port, so
  // a fallback to it would reach B and be noticed.
  void add_peer(const std::string& fp, std::uint16_t tls_port) {
    Peer p;
    p.id = "bbbbbbbbbbbbbbbb";
    p.name = "Desk B";
    p.platform = "linux";
    p.addr = "127.0.0.1:" + std::to_string(b.run->port);
    p.secure = true;
    p.tls_target = TlsTarget{"127.0.0.1:" + std::to_string(tls_port), fp};
    p.fullname = "Desk B._varnel._tcp.local.";
    sa.peers.with([&](auto& m) { m[p.id] = p; });
  }
  Transfer transfer(const std::string& id) {
    return sa.transfers.with([&](auto& m) { return m.at(id); });
  }
  // The states in which a transfer no longer changes by itself. Everything else means that the
  // tests go on waiting.
  bool finished(const std::string& id) {
    auto st = transfer(id).status;
    return st == "done" || st == "failed" || st == "declined" || st == "cancelled";
  }
  // The id of B's pending offer once it arrived.
  std::string offer_on_b() {
    // Stays empty if nothing arrives within the limit. Meant for one pending offer at a time,
    // since with several the last one in the listing would win.
    std::string id;
    eventually([&] {
      for (const auto& o : list_incoming(sb))
        if (o.status == "pending") id = o.id;
      return !id.empty();
    });
    return id;
  }
};

// A full push with one volume, one chapter folder that gets packed and one chapter that B already
// has. Both ends and A's events are checked.
TEST(SharePush, VolumesAndAPackedChapterOverTls) {
  Pair p;
  auto items = series_items(p.series.series, "Blue Harbor");
  write(p.lib.path / "Blue Harbor" / "Ch 6.cbz", "mine");  // B has it: skipped
  // send() returns the id at once while the work goes on in the background, so everything after it
  // is polled.
  auto id = send(p.a.run->shared, "bbbbbbbbbbbbbbbb", items);
  ASSERT_TRUE(id) << id.error();
  std::string offer = p.offer_on_b();
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(incoming_of(p.sb, offer).peer_fp, "") << "A is not a discovered peer of B";
  EXPECT_TRUE(eventually([&] { return p.transfer(*id).status == "waiting"; }));
  ASSERT_TRUE(respond(p.sb, offer, true));
  ASSERT_TRUE(eventually([&] { return p.finished(*id); }));
  auto t = p.transfer(*id);
  EXPECT_EQ(t.status, "done") << t.error;
  // Two items sent and one skipped by B. A skip counts as done, and so do its bytes, so the
  // progress reaches the total.
  EXPECT_EQ(t.done, 3u);
  EXPECT_EQ(t.bytes, t.total);
  EXPECT_EQ(t.current, "");
  EXPECT_EQ(slurp(p.lib.path / "Blue Harbor" / "volumes cbz" / "Vol.01.cbz"), std::string(7, 'v'));
  EXPECT_EQ(slurp(p.lib.path / "Blue Harbor" / "Ch 6.cbz"), "mine");
  // The folder arrives as an archive, beside the chapter archive that B had in the series folder.
  EXPECT_TRUE(fs::is_regular_file(p.lib.path / "Blue Harbor" / "Ch 5.cbz"));
  EXPECT_EQ(incoming_of(p.sb, offer).status, "done");
  EXPECT_TRUE(fs::is_empty(p.stage.path / "varnel-share")) << "no staging left";
  std::vector<std::string> statuses;
  for (const auto& e : p.a.events_named("share:transfer")) statuses.push_back(e["status"]);
  // Progress gives many events with the same status. Collapsing the neighbours leaves the sequence
  // of states, so a step back or a missing state would show.
  statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"preparing", "waiting", "sending", "done"}));
}

// The ways a push can end without success, one after the other on the same two services. The entry
// for B and the clock are changed between the runs.
TEST(SharePush, DeclineCancelGiveUpAndImpostors) {
  Pair p;
  auto items = series_items(p.series.series, "Blue Harbor");
  // Just the volume, which needs no packing.
  items.resize(1);
  // Sends, lets `answer` act on the running transfer, then waits for the end and returns the final
  // record. It uses EXPECT because the ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  auto run = [&](auto answer) {
    auto id = send(p.a.run->shared, "bbbbbbbbbbbbbbbb", items);
    EXPECT_TRUE(id);
    answer(*id);
    EXPECT_TRUE(eventually([&] { return p.finished(*id); }));
    return p.transfer(*id);
  };
  auto declined = run([&](const std::string&) { EXPECT_TRUE(respond(p.sb, p.offer_on_b(), false)); });
  EXPECT_EQ(declined.status, "declined");

  auto cancelled = run([&](const std::string& id) {
    std::string offer = p.offer_on_b();
    // A is waiting for the answer when the cancel comes. The cancel has to travel on to B, which
    // would otherwise keep showing an offer that nobody will send.
    ASSERT_TRUE(eventually([&] { return p.transfer(id).status == "waiting"; }));
    cancel(p.sa, id);
    EXPECT_TRUE(eventually([&] { return incoming_of(p.sb, offer).status == "cancelled"; }));
  });
  EXPECT_EQ(cancelled.status, "cancelled");

  // The other direction: B withdraws its own copy, and A learns of it by asking for the state.
  auto by_receiver = run([&](const std::string&) { cancel(p.sb, p.offer_on_b()); });
  EXPECT_EQ(by_receiver.status, "cancelled");

  // A clock that runs 100 s per reading: given up after 180 s, offer cancelled.
  auto fake_now = std::make_shared<std::atomic<std::int64_t>>(0);
  p.sa.clock = [fake_now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*fake_now += 100)); };
  std::string late_offer;
  auto late = run([&](const std::string&) { late_offer = p.offer_on_b(); });
  EXPECT_EQ(late.status, "failed");
  EXPECT_EQ(late.error, "Desk B didn't accept in time. Ask them to open Share, then send again.");
  EXPECT_TRUE(eventually([&] { return incoming_of(p.sb, late_offer).status == "cancelled"; }));
  // The real clock comes back, or the following runs would time out as well.
  p.sa.clock = [] { return std::chrono::steady_clock::now(); };

  // Another certificate on B's TLS port, and a TLS port that refuses: no
  // plain-HTTP retry reaches B.
  auto offers_before = list_incoming(p.sb).size();
  // B itself is unchanged. A now expects another fingerprint, which from its side looks like a
  // device whose certificate was exchanged.
  p.add_peer(identity_a().fingerprint, p.b.run->tls_port);
  auto impostor = run([](const std::string&) {});
  EXPECT_EQ(impostor.error,
            "Desk B isn't the device it says it is (its security certificate changed). Turn Share off and on there, "
            "then try again.");
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t dead = closed.local_endpoint().port();
  // Closing the acceptor leaves a port where nobody listens, so the connection is refused before
  // any certificate is seen.
  closed.close();
  p.add_peer(identity_b().fingerprint, dead);
  auto refused = run([](const std::string&) {});
  EXPECT_EQ(refused.error,
            "Couldn't reach Desk B. Check that both devices are on the same Wi\u2011Fi, then try again.");
  EXPECT_EQ(list_incoming(p.sb).size(), offers_before);

  // Limits and a gone peer fail at once and make no transfer.
  auto before = list_transfers(p.sa).size();
  EXPECT_EQ(send(p.a.run->shared, "nobody", items).error(),
            "That device is no longer on this network. Check that Share is on there, then try again.");
  EXPECT_EQ(send(p.a.run->shared, "bbbbbbbbbbbbbbbb", {}).error(), "Pick at least one volume or chapter.");
  EXPECT_EQ(send(p.a.run->shared, "bbbbbbbbbbbbbbbb", std::vector<SendItem>(2001, items[0])).error(),
            "Send at most 2000 items at a time.");
  EXPECT_EQ(list_transfers(p.sa).size(), before);
  // Either state is fine: volumes need no staging, so the folder may not have been made at all.
  EXPECT_TRUE(!fs::exists(p.stage.path / "varnel-share") || fs::is_empty(p.stage.path / "varnel-share"));
}

// run_transfer is called directly, so it has returned when the checks are made and the cancel can
// be placed exactly before it.
TEST(SharePush, ACancelWhilePreparingAPullOfferIsHonoured) {
  Pair p;
  Peer phone;
  phone.id = "phone";
  phone.name = "Phone";
  // A pull peer fetches for itself: its offer is put into `outgoing` to be collected, and nothing
  // is sent to it.
  phone.pull = true;
  phone.ip = "127.0.0.1";
  auto items = series_items(p.series.series, "Blue Harbor");
  Transfer t;
  t.id = "T9";
  t.status = "preparing";
  set_transfer(p.sa, t);
  // The cancel comes while the transfer still says "preparing". run_transfer has to notice it
  // instead of overwriting the status, publish no offer and clean up its staging.
  cancel(p.sa, "T9");
  run_transfer(p.a.run->shared, "T9", items, phone);
  EXPECT_EQ(p.transfer("T9").status, "cancelled");
  EXPECT_EQ(p.sa.outgoing.with([](auto& m) { return m.size(); }), 0u);
  EXPECT_TRUE(fs::is_empty(p.stage.path / "varnel-share"));

  // The same call without a cancel, as a counter-check: the offer does appear, and the transfer
  // waits for the phone. `t` still has the status "preparing", because set_transfer's record was
  // changed and not this one.
  t.id = "T10";
  set_transfer(p.sa, t);
  run_transfer(p.a.run->shared, "T10", items, phone);
  EXPECT_EQ(p.transfer("T10").status, "waiting");
  EXPECT_EQ(p.sa.outgoing.with([](auto& m) { return m.at("T10").status; }), "pending");
}

}  // namespace
}  // namespace varnel::share
