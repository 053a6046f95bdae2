// The share records: strict readers and compact writers.
#include "share/records.h"

#include <gtest/gtest.h>

namespace varnel::share {
namespace {

// Each row goes through read_record and the test looks at whether a value came back, so wrong
// types, ranges, repeated keys and trailing text all count as one outcome. The second half reads
// one body with a null tls and dumps it twice, before and after the optional fields are set.
TEST(ShareRecords, DeviceReadsOnlyWellFormedBodies) {
  struct Case {
    const char* body;
    bool readable;
  };
  const Case cases[] = {
      {R"({"id":"a","name":"N","platform":"linux"})", true},
      {R"({"id":"a","name":"N","platform":"linux","tls":null,"extra":[1,2]})", true},
      {R"({"id":"a","name":"N","platform":"linux","tls":65535,"fp":"x"})", true},
      {R"({"id":"a","name":"N"})", false},                                  // platform missing
      {R"({"id":"a","name":"N","platform":"linux","tls":70000})", false},   // out of range
      {R"({"id":"a","name":"N","platform":"linux","tls":"4571"})", false},  // a string port
      {R"({"id":"a","name":"N","platform":"linux","tls":-1})", false},
      {R"({"id":"a","name":"N","platform":"linux","tls":4571.5})", false},
      {R"({"id":"a","name":"N","platform":"linux","version":3})", false},
      {R"({"id":"a","id":"b","name":"N","platform":"linux"})", false},  // key twice
      {R"([["id","a"]])", false},
      {R"({"id":"a","name":"N","platform":"linux"} trailing)", false},
  };
  // The body is printed on failure because the rows share this one line. EXPECT lets the later
  // rows run after a failed one.
  for (const auto& c : cases) EXPECT_EQ(read_record<Device>(c.body).has_value(), c.readable) << c.body;

  // A null tls reads as no port, while a string or a number above 65535 makes the whole body
  // unreadable.
  auto d = read_record<Device>(R"({"id":"a","name":"N","platform":"linux","tls":null})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->version, "");
  EXPECT_FALSE(d->tls);
  EXPECT_FALSE(d->fp);
  // A missing version is written back as an empty string, but unset tls and fp leave no key at
  // all.
  EXPECT_EQ(json(*d).dump(), R"({"id":"a","name":"N","platform":"linux","version":""})");
  d->tls = 4571;
  d->fp = "ab";
  EXPECT_EQ(json(*d).dump(), R"({"id":"a","name":"N","platform":"linux","version":"","tls":4571,"fp":"ab"})");
}

TEST(ShareRecords, OfferBodyIsUnreadableWhenAnyPartIs) {
  const char* from = R"({"id":"a","name":"N","platform":"linux"})";
  // The items are pasted in as raw text because a json value cannot hold the same key twice, and
  // one of the bodies below needs exactly that.
  auto body = [&](const std::string& items) {
    return std::string(R"({"from":)") + from + R"(,"items":)" + items + "}";
  };
  EXPECT_TRUE(read_record<OfferBody>(body(R"([{"series":"S","kind":"volume","name":"v.cbz","size":3}])")));
  // An unknown kind reads; the receiver skips such an item.
  EXPECT_TRUE(read_record<OfferBody>(body(R"([{"series":"S","kind":"poster","name":"p","size":0}])")));
  // In order: size missing, size given twice, an object where the list belongs, and a negative
  // size.
  for (const std::string items : {R"([{"series":"S","kind":"volume","name":"v.cbz"}])",
                                  R"([{"series":"S","kind":"volume","name":"v","size":1,"size":2}])",
                                  R"({"series":"S"})", R"([{"series":"S","kind":"volume","name":"v","size":-3}])"})
    EXPECT_FALSE(read_record<OfferBody>(body(items))) << items;
  // The repeated id has the same value both times and is still refused, and the strictness reaches
  // into the nested device.
  EXPECT_FALSE(read_record<OfferBody>(R"({"from":{"id":"a","id":"a","name":"N","platform":"p"},"items":[]})"));
  EXPECT_FALSE(read_record<OfferBody>(R"({"items":[]})"));
}

TEST(ShareRecords, OptionalFieldsTakeTheirDefaults) {
  auto state = read_record<OfferState>(R"({"status":"accepted","received":[0]})");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->skipped.empty());
  // Indices must be numbers; "1" as a string spoils the whole record.
  EXPECT_FALSE(read_record<OfferState>(R"({"status":"accepted","skipped":["1"]})"));

  auto item = read_record<SendItem>(R"({"path":"/p","series":"S","kind":"chapter","name":"c.cbz"})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->label, "");
  EXPECT_EQ(item->size, 0u);
  // offer_item() drops the sender's path and label, so neither goes out with the offer.
  EXPECT_EQ(json(item->offer_item()).dump(), R"({"series":"S","kind":"chapter","name":"c.cbz","size":0})");

  EXPECT_TRUE(read_record<InboxAnswer>(R"({"device":"d","status":"done"})"));
  EXPECT_FALSE(read_record<InboxAnswer>(R"({"device":"d"})"));
}

TEST(ShareRecords, WritersKeepKeyOrderAndLeaveMemoryFieldsOut) {
  Peer pull;
  pull.id = "p";
  pull.name = "Phone";
  pull.pull = true;
  // fullname and ip are filled in so that a writer that let them out would change the dump.
  pull.fullname = "x._varnel._tcp.local.";
  pull.ip = "10.0.0.2";
  EXPECT_EQ(
      json(pull).dump(),
      R"({"id":"p","name":"Phone","platform":"","version":"","addr":null,"secure":false,"pull":true,"last_seen":0})");

  ShareStatus off;
  off.id = "i";
  off.name = "n";
  off.platform = "linux";
  EXPECT_EQ(
      json(off).dump(),
      R"({"running":false,"id":"i","name":"n","platform":"linux","port":0,"tls_port":0,"fingerprint":"","discovery":false,"urls":[]})");

  Incoming in;
  in.id = "o";
  in.status = "pending";
  // dests, sender_ip and uploading get values for the same reason; none of them may appear below.
  in.dests = {std::filesystem::path("/secret")};
  in.sender_ip = "10.0.0.9";
  in.uploading = {1};
  EXPECT_EQ(
      json(in).dump(),
      R"({"id":"o","from":{"id":"","name":"","platform":"","version":""},"items":[],"status":"pending","received":[],"skipped":[],"bytes":0,"total":0,"created":0,"folders":[],"peer_fp":""})");

  Transfer t;
  t.id = "t";
  t.status = "failed";
  t.error = "e";
  EXPECT_EQ(
      json(t).dump(),
      R"({"id":"t","peer":"","peer_name":"","peer_platform":"","items":[],"status":"failed","bytes":0,"total":0,"current":"","done":0,"count":0,"error":"e","created":0})");
}

}  // namespace
}  // namespace varnel::share
