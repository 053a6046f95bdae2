// The peer table: this service's record, browse events, presence, pruning,
// the order of the list, and the certificate first seen per device.
#include "share/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "share/service.h"

namespace varnel::share {
namespace {

namespace fs = std::filesystem;

// Feeds hand-made browse events and presence messages into an in-memory peer table, then reads the
// result back through list_peers or straight from the map by id. Times are plain seconds passed in
// by each test, so ageing and takeover need no waiting. Tests that need a table build their own,
// so no peers carry over between them. The certificate test also writes to disk, through
// KnownDevices in a temporary folder.
constexpr const char* kOwnId = "0123456789abcdef";
const std::string kFp(64, 'c');

// The emitter captures this, so a Table has to stay where it was built; a copy would go on
// counting in the first one. It also checks that a share:peers event carries no payload: the
// listener learns that the list changed and must ask for it again.
struct Table {
  Shared shared;
  int events = 0;
  Table() {
    shared.device.id = kOwnId;
    shared.emitter = [this](const std::string& name, const json& payload) {
      EXPECT_EQ(name, "share:peers");
      EXPECT_TRUE(payload.is_null());
      ++events;
    };
  }
  std::vector<Peer> list(std::uint64_t now) { return list_peers(shared, now); }
  // Looks in the map without the pruning that list_peers does, so reading a peer here never
  // changes the table. The entry is copied out, and the lambda names its return type because its
  // two returns, nullopt and a Peer, differ.
  std::optional<Peer> peer(const std::string& id) {
    return shared.peers.with([&](auto& p) -> std::optional<Peer> {
      auto it = p.find(id);
      if (it == p.end()) return std::nullopt;
      return it->second;
    });
  }
};

// The kind is left at BrowseEvent's default. The port ends up in the peer's plain address, which
// is why 4570 appears in the expected values.
BrowseEvent resolved(const std::string& full, std::vector<std::pair<std::string, std::string>> txt,
                     std::vector<std::string> ipv4, std::uint16_t port = 4570) {
  BrowseEvent e;
  e.fullname = full;
  e.txt = std::move(txt);
  e.ipv4 = std::move(ipv4);
  e.port = port;
  return e;
}

// Carries no TXT values and so no id: the table can only find the peer through the full name it
// stored earlier.
BrowseEvent removed(const std::string& full) {
  BrowseEvent e;
  e.kind = BrowseEvent::Kind::Removed;
  e.fullname = full;
  return e;
}

Device device(const std::string& id, const std::string& name = "Phone") {
  Device d;
  d.id = id;
  d.name = name;
  d.platform = "ios";
  d.version = "2.0";
  return d;
}

TEST(ShareDiscovery, InstanceNameFitsOneLabel) {
  // The dot is dropped, since a dot would split the name into two DNS labels. The suffix is the
  // first six digits of the id.
  EXPECT_EQ(instance_name("Studio Mac.home", kOwnId), "Studio Machome (012345)");
  EXPECT_EQ(instance_name(std::string(50, 'x'), kOwnId), std::string(40, 'x') + " (012345)");
  // 40 CJK characters are 120 bytes: cut at a character so the label holds 63.
  std::string cjk;
  for (int i = 0; i < 40; ++i) cjk += "\xe6\xbc\xab";  // 漫
  std::string name = instance_name(cjk, kOwnId);
  EXPECT_LE(name.size(), 63u);
  // The suffix " (012345)" takes 9 bytes of the 63, which leaves 54, or 18 characters of three
  // bytes. The 40-character limit alone would have let 120 bytes through.
  EXPECT_EQ(name, cjk.substr(0, 54) + " (012345)");
  EXPECT_EQ(host_name(kOwnId), "varnel-0123456789ab.local");

  Device d = device(kOwnId, cjk);
  d.platform = "linux";
  d.version = "0.11.0";
  auto plain = service_record(d, 4570, std::nullopt);
  std::vector<std::string> keys;
  for (auto& [k, v] : plain.txt) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "platform", "role", "v", "app"}));
  EXPECT_EQ(plain.txt[1].second, cjk) << "TXT name keeps its characters";
  d.tls = 4571;
  d.fp = kFp;
  auto secure = service_record(d, 4570, "10.0.0.1");
  // The six plain keys plus tls and fp, which come last, so they sit at positions 6 and 7.
  EXPECT_EQ(secure.txt.size(), 8u);
  EXPECT_EQ(secure.txt[6], (std::pair<std::string, std::string>{"tls", "4571"}));
  EXPECT_EQ(secure.txt[7].second, kFp);
  EXPECT_EQ(secure.port, 4570);
}

TEST(ShareDiscovery, ResolvedServicesBecomePeers) {
  Table t;
  const std::vector<std::pair<std::string, std::string>> full_txt = {
      {"id", "aaaa"},  {"name", "Desk"}, {"platform", "linux"}, {"role", "server"}, {"app", "0.11.0"},
      {"tls", "4571"}, {"fp", kFp}};
  // Three events that must leave no trace: the service's own record, one without an id, and one
  // that has no address although it isn't a pull device.
  on_browse_event(t.shared, resolved("own._varnel._tcp.local.", {{"id", kOwnId}}, {"10.0.0.9"}), 5);
  on_browse_event(t.shared, resolved("noid._varnel._tcp.local.", {{"name", "X"}}, {"10.0.0.9"}), 5);
  on_browse_event(t.shared, resolved("noaddr._varnel._tcp.local.", {{"id", "bbbb"}}, {}), 5);
  EXPECT_TRUE(t.list(5).empty());
  EXPECT_EQ(t.events, 0);

  on_browse_event(t.shared, resolved("Desk._varnel._tcp.local.", full_txt, {"169.254.1.1", "10.0.0.2"}), 7);
  auto p = t.peer("aaaa");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->addr, "10.0.0.2:4570");
  ASSERT_TRUE(p->tls_target);
  EXPECT_EQ(p->tls_target->addr, "10.0.0.2:4571");
  EXPECT_TRUE(p->secure);
  EXPECT_EQ(p->version, "0.11.0");
  EXPECT_EQ(p->last_seen, 7u);
  EXPECT_EQ(t.events, 1);

  // Only link-local addresses: still listed, with one of them.
  on_browse_event(
      t.shared,
      resolved("ll._varnel._tcp.local.", {{"id", "cccc"}, {"tls", "0"}, {"fp", kFp}}, {"169.254.3.3", "169.254.4.4"}),
      7);
  EXPECT_EQ(t.peer("cccc")->addr, "169.254.3.3:4570");
  // Port 0 is not usable, so the fingerprint alone doesn't make the peer secure.
  EXPECT_FALSE(t.peer("cccc")->secure);
  EXPECT_EQ(t.peer("cccc")->name, "Varnel");

  // A pull device has no address and is never secure, even with tls and fp.
  on_browse_event(
      t.shared,
      resolved("ph._varnel._tcp.local.", {{"id", "dddd"}, {"role", "pull"}, {"tls", "4571"}, {"fp", kFp}}, {}), 7);
  auto pull = t.peer("dddd");
  ASSERT_TRUE(pull);
  EXPECT_TRUE(pull->pull);
  EXPECT_FALSE(pull->addr);
  EXPECT_FALSE(pull->secure);
}

TEST(ShareDiscovery, RemovalFollowsTheStoredFullName) {
  Table t;
  on_browse_event(t.shared, resolved("One._varnel._tcp.local.", {{"id", "aaaa"}, {"name", "One"}}, {"10.0.0.2"}), 1);
  on_browse_event(t.shared, resolved("Two._varnel._tcp.local.", {{"id", "aaaa"}, {"name", "Two"}}, {"10.0.0.3"}), 2);
  EXPECT_EQ(t.peer("aaaa")->name, "Two");
  on_browse_event(t.shared, removed("One._varnel._tcp.local."), 3);
  // The second event replaced the stored full name with Two's, so the late removal of One matches
  // nothing and the renamed device stays.
  EXPECT_TRUE(t.peer("aaaa"));
  on_browse_event(t.shared, removed("Two._varnel._tcp.local."), 3);
  EXPECT_FALSE(t.peer("aaaa"));
  // Two resolved events and two removals make four; the removal that matched no peer counts as
  // well.
  EXPECT_EQ(t.events, 4) << "every removal tells the interface";
}

TEST(ShareDiscovery, PresenceAddsPullPeersAndGuardsTheirAddress) {
  Table t;
  // Presence under the service's own id or an empty id is ignored.
  touch_presence(t.shared, device(kOwnId), "10.0.0.5", 100);
  touch_presence(t.shared, device(""), "10.0.0.5", 100);
  EXPECT_TRUE(t.list(100).empty());

  Device d = device("eeee", std::string(70, 'n'));
  d.platform = std::string(25, 'p');
  d.version = std::string(25, 'v');
  touch_presence(t.shared, d, "10.0.0.5", 100);
  auto p = t.peer("eeee");
  ASSERT_TRUE(p);
  // Values sent by the device are cut to fixed lengths: 70 to 60 for the name, 25 to 20 for
  // platform and version.
  EXPECT_EQ(p->name, std::string(60, 'n'));
  EXPECT_EQ(p->platform, std::string(20, 'p'));
  EXPECT_EQ(p->version, std::string(20, 'v'));
  EXPECT_TRUE(p->pull);
  EXPECT_FALSE(p->addr);
  EXPECT_EQ(t.events, 1);

  d.name = "Intruder";
  touch_presence(t.shared, d, "10.0.0.6", 110);  // another sender within 30 s
  touch_presence(t.shared, d, std::nullopt, 120);
  // Neither the other address at 110 nor the missing one at 120 may touch the entry. Had last_seen
  // moved, a stranger could keep the entry alive and the takeover below would be measured from the
  // wrong time.
  EXPECT_EQ(t.peer("eeee")->name, std::string(60, 'n'));
  EXPECT_EQ(t.peer("eeee")->last_seen, 100u);
  d.name = "Phone";
  touch_presence(t.shared, d, "10.0.0.5", 120);  // the same sender refreshes
  EXPECT_EQ(t.peer("eeee")->last_seen, 120u);
  d.name = "New phone";
  touch_presence(t.shared, d, "10.0.0.6", 151);  // 31 s of silence: taken over
  EXPECT_EQ(t.peer("eeee")->ip, "10.0.0.6");
  EXPECT_EQ(t.peer("eeee")->name, "New phone");
  EXPECT_EQ(t.events, 1) << "refreshes send no event";

  // A discovered peer that also sends presence stays discovered.
  on_browse_event(t.shared, resolved("D._varnel._tcp.local.", {{"id", "ffff"}, {"name", "Desk"}}, {"10.0.0.7"}), 150);
  // Presence must not turn the entry into a pull peer, which would cost it the address that
  // browsing found.
  touch_presence(t.shared, device("ffff", "Desk 2"), "10.0.0.7", 151);
  EXPECT_EQ(t.peer("ffff")->addr, "10.0.0.7:4570");
  EXPECT_FALSE(t.peer("ffff")->pull);
}

TEST(ShareDiscovery, ListPrunesSilentPullPeersAndSortsByName) {
  Table t;
  // Listed at 130, p30 has been silent for 30 s and p31 for 31 s, one on each side of the limit.
  touch_presence(t.shared, device("p30", "beta"), "10.0.0.1", 100);
  touch_presence(t.shared, device("p31", "gone"), "10.0.0.2", 99);
  on_browse_event(t.shared, resolved("A._varnel._tcp.local.", {{"id", "d1"}, {"name", "Alpha"}}, {"10.0.0.3"}), 0);
  on_browse_event(t.shared, resolved("B._varnel._tcp.local.", {{"id", "d2"}, {"name", "alpha2"}}, {"10.0.0.4"}), 0);
  on_browse_event(t.shared, resolved("C._varnel._tcp.local.", {{"id", "d3"}, {"name", "Élan"}}, {"10.0.0.5"}), 0);
  std::vector<std::string> names;
  for (const auto& p : t.list(130)) names.push_back(p.name);
  // 31 s silent goes, 30 s stays; discovered peers are never pruned here.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta", "Élan"}));
  // A clock before 1970 prunes nothing.
  touch_presence(t.shared, device("p0", "zero"), "10.0.0.9", 0);
  // Four peers left over plus p0 make five: the call at 130 erased p31 from the table, not just
  // from its result. At time 0 beta's last_seen of 100 lies in the future, where an unsigned
  // subtraction would wrap to a huge age and prune it.
  EXPECT_EQ(t.list(0).size(), 5u);
}

TEST(ShareDiscovery, TheFirstCertificateOfADeviceIsKept) {
  auto dir = fs::temp_directory_path() / ("varnel-share-known-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left; an old pin would make the
  // first call fail.
  fs::remove_all(dir);
  Table t;
  t.shared.known = std::make_shared<KnownDevices>(dir);
  Peer p;
  p.id = "aaaa";
  p.name = "Desk";
  p.tls_target = TlsTarget{"10.0.0.2:4571", kFp};
  // The result has two layers: the outer one says whether sending is allowed, the inner one
  // whether there is a TLS target to use. This first call also records the fingerprint for the id.
  auto first = trusted_target(t.shared, p);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->fp, kFp);
  EXPECT_TRUE(trusted_target(t.shared, p));

  Peer impostor = p;
  impostor.tls_target->fp = std::string(64, 'd');
  auto refused = trusted_target(t.shared, impostor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Desk isn't the device it says it is (its security certificate changed). Turn Share off and on there, "
            "then try again.");
  // Another program over the same folder agrees; forgetting lets the new one in.
  EXPECT_FALSE(trusted_target(t.shared, impostor));
  // A second KnownDevices removes the pin, and the table's own instance must notice, so a pin
  // can't live only in one instance's memory.
  auto forgot = KnownDevices(dir).forget("aaaa");
  ASSERT_TRUE(forgot);
  EXPECT_TRUE(*forgot);
  EXPECT_TRUE(trusted_target(t.shared, impostor));
  // The call above pinned the new fingerprint, so now the original one is the stranger.
  EXPECT_FALSE(trusted_target(t.shared, p));
  // A pinned id advertised without TLS is refused, not sent to in the clear.
  Peer downgraded = p;
  downgraded.tls_target.reset();
  downgraded.addr = "10.0.0.9:4570";
  auto clear = trusted_target(t.shared, downgraded);
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error(), refused.error());

  Peer plain;
  plain.id = "bbbb";
  auto none = trusted_target(t.shared, plain);
  ASSERT_TRUE(none);
  // An id that was never pinned and offers no TLS is allowed, with an empty target.
  EXPECT_FALSE(*none);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varnel::share
