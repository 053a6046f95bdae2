// The catalog's pure rules: text helpers, request parsing, records and the
// queue rules of the remote-control state.
#include <gtest/gtest.h>

#include "opds/records.h"
#include "opds/remote_state.h"
#include "opds/routes.h"
#include "opds/text.h"

namespace varnel::opds {
namespace {

TEST(OpdsText, XmlEscapeEscapesAndDropsWhatXmlForbids) {
  EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("tab\tlf\ncr\r ok é"), "tab\tlf\ncr\r ok é");
  // The explicit length carries the string past its embedded NUL. It counts 3 + 3 + 4 characters
  // and the literal's own closing NUL, 11 in all; the four control bytes go and "badname" stays.
  EXPECT_EQ(xml_escape(std::string("bad\x01\x1f\x00name", 11)), "badname");
  // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters, so they are dropped; U+FFFD
  // next to them is allowed and stays.
  EXPECT_EQ(xml_escape("x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD"), "xyz\xEF\xBF\xBD");
}

TEST(OpdsText, PercentCodecs) {
  EXPECT_EQ(percent_encode("a b/ä"), "a%20b%2F%C3%A4");
  EXPECT_EQ(percent_encode("A-Z_0.9~"), "A-Z_0.9~");
  // A plus has to be encoded, because percent_decode turns a bare one into a space.
  EXPECT_EQ(percent_encode("a+b"), "a%2Bb");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a+b", "a b"},          {"%41", "A"},     {"%4", "%4"},   {"%zz", "%zz"}, {"100%", "100%"},
               {"%FF", "\xEF\xBF\xBD"}, {"%2e%2E", ".."}, {"%c3%a4", "ä"}};
  // A broken escape is kept as written instead of failing the whole text. %FF is a valid escape,
  // but its byte is not UTF-8, so it becomes U+FFFD, while %c3%a4 joins into one character.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3));
}

// Digit runs compare by value, so page2 comes before page10 and 007 equals 7, and runs too long
// for 64 bits must work as well. ASCII letters compare without case; É and é stay different.
TEST(OpdsText, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"page2", "page10", -1},
      {"Page 3", "page 03", 0},
      {"a", "a1", -1},
      {"ch10b", "ch10a", 1},
      {"x9", "xa", -1},
      {"1", "a", -1},
      {"É", "é", -1},
      {"", "", 0},
      {"007", "7", 0},
      {"a007b", "a7c", -1},
      {"v123456789012345678901234567890", "v99999999999999999999999999999", 1},
      {"v000000000000000000000000000001", "v2", -1},
  };
  for (const auto& c : cases) {
    // Both directions are checked, since a sort needs a comparison that flips its sign when the
    // arguments are swapped.
    EXPECT_EQ(natural_cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(natural_cmp(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(OpdsText, MediaTypesAndNumbers) {
  EXPECT_STREQ(acquisition_mime("a/Vol 1.CBZ"), "application/vnd.comicbook+zip");
  EXPECT_STREQ(acquisition_mime("x.cbr"), "application/vnd.comicbook-rar");
  EXPECT_STREQ(acquisition_mime("x.pdf"), "application/pdf");
  EXPECT_STREQ(acquisition_mime("x.epub"), "application/epub+zip");
  EXPECT_STREQ(acquisition_mime("x"), "application/octet-stream");
  EXPECT_EQ(parse_u64("+4"), 4u);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  // One leading plus is accepted, two are not. The last number but one is UINT64_MAX + 1, which
  // must be refused and not wrap to 0.
  for (const char* bad : {"", "+", "abc", "-1", "1 ", "18446744073709551616", "++1"})
    EXPECT_FALSE(parse_u64(bad).has_value()) << bad;
}

// The path ends at the first ? or # and loses its trailing slashes, so "/" becomes the empty
// string. Of several page= values the first one counts.
TEST(OpdsRequests, PathsAndQueryValues) {
  EXPECT_EQ(request_path("/opds//?x=1"), "/opds");
  EXPECT_EQ(request_path("/"), "");
  EXPECT_EQ(request_path("/opds/catalog/#frag"), "/opds/catalog");
  EXPECT_EQ(page_param("/opds/pse/s/v?page=+4"), 4u);
  EXPECT_EQ(page_param("/opds/pse/s/v?x=1&page=7&page=9"), 7u);
  EXPECT_FALSE(page_param("/opds/pse/s/v?page=abc").has_value());
  EXPECT_FALSE(page_param("/opds/pse/s/v?page=").has_value());
  EXPECT_FALSE(page_param("/opds/pse/s/v?pages=1").has_value());
  // Only the first question mark opens the query; the second belongs to the value of a, so there
  // is no page key here.
  EXPECT_FALSE(page_param("/opds/pse/s/v?a=1?page=2").has_value());
  EXPECT_EQ(query_number("/opds/remote/page?c=2&p=5", 'c'), 2u);
  EXPECT_EQ(query_number("/opds/remote/page?c=2&p=5", 'p'), 5u);
  // The first c= decides, even when it is malformed.
  EXPECT_FALSE(query_number("/opds/remote/page?c=x&c=3", 'c').has_value());
}

// "vol" must start a word: in "Revolution 01" it sits inside one and gives nothing, while
// "Revolution vol 4" is searched further and gives 4. A number too big for 32 bits gives no
// volume, not a truncated one.
TEST(OpdsRequests, VolumeNumbersOfFileNames) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"Series Volume 03.cbz", 3},  {"Vol.12 Extra.cbz", 12},         {"Revolution 01.cbz", std::nullopt},
      {"vol_-. 7.pdf", 7},          {"Revolution vol 4.cbz", 4},      {"Vol 99999999999.cbz", std::nullopt},
      {"Volume.cbz", std::nullopt}, {"Naïvevol 5.cbz", std::nullopt}, {"é vol 6.cbz", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_number(c.name), c.want) << c.name;
}

TEST(OpdsRequests, PhoneStateHidesPaths) {
  // The path goes from the state itself and from the entries of its recent list; the 3, which is
  // not an object, passes through unchanged.
  auto reader = public_reader(json::parse(R"({"path":"/a","page":1,"recent":[{"path":"/b","t":1},3]})"));
  EXPECT_EQ(reader, json::parse(R"({"page":1,"recent":[{"t":1},3]})"));
  EXPECT_EQ(public_reader(json(5)), json(5));
  // Art survives here only as an https address. The file: and data: values are removed, and so is
  // art that is not a string.
  auto music = public_music(json::parse(
      R"({"path":"/m","art":"file:///x.jpg","upNext":[{"art":"https://a/b.jpg","path":"/n"},{"art":"data:image/png;base64,xx"}]})"));
  EXPECT_EQ(music, json::parse(R"({"upNext":[{"art":"https://a/b.jpg"},{}]})"));
  EXPECT_EQ(public_music(json::parse(R"({"art":7})")), json::object());
}

TEST(OpdsRecords, StrictReading) {
  // The repeated key inside params and the unknown key extra are both tolerated; a repeated key of
  // the record itself is refused below.
  auto task = record_from_text<TaskReq>(R"({"id":"t","kind":"organize","params":{"a":1,"a":2},"extra":1})");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->kind, "organize");
  // A record may also be an array with its values in key order, here id, title, vol and chapters.
  auto arr = record_from_text<DownloadReq>(R"(["s","Title",2,[1,2.5]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->vol, 2u);
  EXPECT_EQ(arr->chapters, (std::vector<double>{1, 2.5}));
  const char* refused[] = {
      R"({"id":"t","id":"u"})",            // a key twice
      R"({"kind":"flow"})",                // no id
      R"({"id":"t","at":1.5})",            // integer given as a fraction
      R"({"id":"t","at":-1})",             // negative integer
      R"({"id":"t","kind":null})",         // null where a string is needed
      R"(["t","flow","s","x",null,0,9])",  // more values than keys
      R"([])",                             // required value missing
      R"("t")",                            // not a record
      R"({"id":"t"} trailing)",            // not one JSON text
  };
  for (const char* text : refused) EXPECT_FALSE(record_from_text<TaskReq>(text).has_value()) << text;
  // One element of the wrong type refuses the whole record, not just that element.
  EXPECT_FALSE(record_from_text<DownloadReq>(R"({"id":"s","chapters":[1,"2"]})").has_value());
  EXPECT_FALSE(record_from_text<DownloadReq>(R"({"id":"s","vol":2.0})").has_value());
  // progress takes a whole number and run_at a negative fraction, unlike the at of TaskReq above,
  // which refuses both -1 and 1.5.
  EXPECT_TRUE(record_from_text<TaskStatus>(R"({"id":"s","progress":1,"run_at":-3.5})").has_value());
  EXPECT_EQ(json(*record_from_text<RemoteCmd>(R"({"action":"seek","value":42})")),
            json::parse(R"({"action":"seek","value":42})"));
}

TEST(OpdsRecords, WrittenWithAllKeysInOrder) {
  DownloadStatus d;
  d.id = "s";
  // Comparing the dumped text also pins the key order, the 0.0 and the nulls that stand for unset
  // values.
  EXPECT_EQ(json(d).dump(),
            R"({"id":"s","title":"","vol":null,"status":"","progress":0.0,"chapters":null,"reason":""})");
  // The first record is fine and the second has a string for at, so the whole list is rejected.
  EXPECT_THROW(records_from_json<ActivityRecord>(json::parse(R"([{"kind":"a"},{"at":"x"}])")), RecordError);
}

TEST(OpdsQueues, AddingRules) {
  RemoteState s;
  auto task = [](const char* id, const char* kind) {
    TaskReq t;
    t.id = id;
    t.kind = kind;
    t.at = 5;
    return t;
  };
  EXPECT_TRUE(add_task(s, task("a", "organize")));
  EXPECT_TRUE(add_task(s, task("a", "flow")));  // same id: answered, not added
  // Kinds match exactly: neither another case nor an unknown or empty kind gets in.
  for (const char* kind : {"Organize", "page_edit", ""}) EXPECT_FALSE(add_task(s, task("b", kind))) << kind;
  EXPECT_FALSE(add_task(s, task("   ", "flow")));
  auto taken = s.tasks.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, "organize");
  EXPECT_GT(taken[0].at, 1000000000u);  // the arrival time, not the phone's
  // take() has emptied the queue, so the id "a" is free again.
  EXPECT_TRUE(add_task(s, task("a", "flow")));
  EXPECT_EQ(s.tasks.take().size(), 1u);

  auto dl = [](std::optional<std::uint64_t> vol, Chapters ch) {
    DownloadReq r;
    r.id = "s";
    r.vol = vol;
    r.chapters = std::move(ch);
    return r;
  };
  add_download(s, dl(std::nullopt, std::nullopt));
  add_download(s, dl(std::nullopt, std::nullopt));
  add_download(s, dl(2, std::nullopt));
  add_download(s, dl(2, std::nullopt));
  add_download(s, dl(std::nullopt, std::vector<double>{1, 2}));
  add_download(s, dl(std::nullopt, std::vector<double>{1, 2.5}));
  add_download(s, dl(std::nullopt, std::vector<double>{2, 1}));
  // Seven requests leave five: the second plain one and the second for volume 2 are duplicates.
  // The three chapter lists all differ, because {1, 2} and {2, 1} do not count as equal.
  EXPECT_EQ(s.pending.take().size(), 5u);

  auto control = [](const char* id, const char* action, Chapters ch = std::nullopt) {
    DownloadControl c;
    c.id = id;
    c.action = action;
    c.chapters = std::move(ch);
    return c;
  };
  handle_control_request(s, control("s", "pause"));
  handle_control_request(s, control("t", "pause", std::vector<double>{3}));
  handle_control_request(s, control("t", "pause", std::vector<double>{3, 4}));
  // Replaces the pause for the same target and goes to the end. The two entries for t have
  // different chapter lists and both stay, so t, t, s remain.
  handle_control_request(s, control("s", "resume"));
  EXPECT_FALSE(handle_control_request(s, control("s", "stop")));
  auto controls = s.controls.take();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].id, "t");
  EXPECT_EQ(controls[2].action, "resume");
}

TEST(OpdsQueues, RecentClientsNewestFirstWithinFiveMinutes) {
  RemoteState s;
  s.clients.replace({{"a", {"1.1.1.1", "", 700, 1, 0, ""}},
                     {"b", {"1.1.1.2", "", 699, 1, 0, ""}},
                     {"c", {"1.1.1.3", "", 1000, 1, 0, ""}},
                     {"d", {"1.1.1.4", "", 1200, 1, 0, ""}}});  // d: in the future
  // With now at 1000 the window reaches back to 700: a is exactly 300 seconds old and stays, b at
  // 699 is out. A time in the future does not exclude d, which sorts first.
  auto list = recent_clients(s, 1000);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ip, "1.1.1.4");
  EXPECT_EQ(list[1].ip, "1.1.1.3");
  EXPECT_EQ(list[2].ip, "1.1.1.1");
}

}  // namespace
}  // namespace varnel::opds
