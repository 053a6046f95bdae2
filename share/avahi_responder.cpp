// The responder over the Avahi daemon: one threaded poll (Avahi's own
// thread) per responder; every call into Avahi from outside its callbacks
// holds the poll's lock.
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "share/mdns.h"
#include "shell/log.h"

namespace varnel::share {

// The name is joined as it stands, without DNS escaping, and ends in a dot. register_service and
// the browse callbacks both build their names here, so an instance gets the same text, and the
// same key in services_, whichever side it comes from.
std::string full_name_of(std::string_view instance) {
  return std::string(instance) + "." + std::string(kServiceType) + "." + std::string(kServiceDomain) + ".";
}

namespace {

std::string avahi_text(int error) { return avahi_strerror(error); }

// One report of a service: an interface and protocol it was seen on.
struct Report {
  AvahiIfIndex iface;
  AvahiProtocol proto;
  // Null once a failed resolver has been freed, or when Avahi could not create one, so it is
  // tested before it is freed.
  AvahiServiceResolver* resolver = nullptr;
  // Limits on_resolve to one second attempt per report; without it a service that keeps failing
  // would be resolved in an endless loop.
  bool retried = false;
  std::optional<std::string> ipv4;
};

// What is known of one instance over all its reports. The TXT pairs and port come from the latest
// successful resolve on any interface, while addresses stay with their report so that they
// disappear together with it.
struct Service {
  std::vector<Report> reports;
  std::vector<std::pair<std::string, std::string>> txt;
  std::uint16_t port = 0;
  bool resolved = false;
};

std::vector<std::pair<std::string, std::string>> txt_pairs(AvahiStringList* list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (AvahiStringList* l = list; l; l = avahi_string_list_get_next(l)) {
    char* key = nullptr;
    char* value = nullptr;
    // An entry that Avahi cannot split is skipped. One without "=" has a null value and becomes an
    // empty string. Key and value are copies allocated by Avahi, hence avahi_free below.
    if (avahi_string_list_get_pair(l, &key, &value, nullptr) != 0) continue;
    out.emplace_back(key ? key : "", value ? value : "");
    avahi_free(key);
    avahi_free(value);
  }
  // Avahi keeps the list in reverse order of the record.
  std::reverse(out.begin(), out.end());
  return out;
}

class AvahiResponder final : public Responder {
 public:
  AvahiResponder() = default;
  ~AvahiResponder() override { shutdown(); }

  // Builds poll, client and thread in that order; the thread starts last, so nothing here needs
  // the lock. On failure the pieces already made are left for shutdown(), which the destructor
  // runs.
  Result<void> open() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return fail("could not create the Avahi poll");
    int error = 0;
    // Avahi may call on_client before this returns, while client_ is still null, which is why that
    // callback uses the client it is handed.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), on_client, this, &error);
    if (!client_) return fail(avahi_text(error));
    if (avahi_threaded_poll_start(poll_) < 0) return fail("could not start the Avahi thread");
    started_ = true;
    return {};
  }

  // Returns once the records are committed, before Avahi has finished probing the name. A
  // collision may therefore surface later in on_group and change name_; fullname() gives the name
  // in use at that moment.
  Result<std::string> register_service(const ServiceRecord& record) override {
    Lock lock(*this);
    record_ = record;
    name_ = record.instance;
    group_ = avahi_entry_group_new(client_, on_group, this);
    if (!group_) return fail(avahi_text(avahi_client_errno(client_)));
    if (int e = add_records(); e < 0) return fail(avahi_text(e));
    return full_name_of(name_);
  }

  std::string fullname() override {
    Lock lock(*this);
    return name_.empty() ? std::string() : full_name_of(name_);
  }

  Result<void> browse(std::shared_ptr<BrowseChannel> channel) override {
    Lock lock(*this);
    channel_ = std::move(channel);
    // With interface and protocol unspecified, Avahi reports the same instance once for each pair
    // it is seen on. The Report list exists to fold these back into one service.
    browser_ =
        avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, std::string(kServiceType).c_str(),
                                  std::string(kServiceDomain).c_str(), AvahiLookupFlags(0), on_browse, this);
    if (!browser_) return fail(avahi_text(avahi_client_errno(client_)));
    return {};
  }

  void unregister() override {
    Lock lock(*this);
    if (group_) avahi_entry_group_reset(group_);
  }

  // The order matters: the thread is stopped first so no callback can run during the teardown, and
  // the client goes before the poll it is attached to. Must not be called from an Avahi callback,
  // as stopping waits for that very thread. done_ makes the destructor's call harmless after an
  // explicit one.
  void shutdown() override {
    if (done_) return;
    done_ = true;
    if (started_) avahi_threaded_poll_stop(poll_);
    // The client frees its groups, browsers and resolvers.
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
    client_ = nullptr;
    poll_ = nullptr;
    // Closed after the thread has ended, so no callback can push into a closed channel.
    if (channel_) channel_->close();
  }

 private:
  // Does nothing until the thread has started. The callbacks must not take it: they run on Avahi's
  // thread, which already holds the lock.
  struct Lock {
    AvahiResponder& r;
    explicit Lock(AvahiResponder& r) : r(r) {
      if (r.started_) avahi_threaded_poll_lock(r.poll_);
    }
    ~Lock() {
      if (r.started_) avahi_threaded_poll_unlock(r.poll_);
    }
  };

  // The service and, for its own host name, the addresses of every
  // interface (the responder's automatic addresses) plus the explicit one.
  int add_records() {
    AvahiStringList* txt = nullptr;
    // Each add puts its pair at the front of the list, so walking the record backwards leaves its
    // first pair at the head.
    for (auto it = record_.txt.rbegin(); it != record_.txt.rend(); ++it)
      txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
    int e = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                 name_.c_str(), std::string(kServiceType).c_str(), nullptr,
                                                 record_.host.c_str(), record_.port, txt);
    avahi_string_list_free(txt);
    if (e < 0) return e;
    // The addresses go into the group once for each filling of it; on_group clears the flag after
    // a reset, which empties the group.
    if (!addresses_added_) {
      add_addresses();
      addresses_added_ = true;
    }
    return avahi_entry_group_commit(group_);
  }

  void add_addresses() {
    std::vector<std::string> seen;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address; those are skipped along with loopback and
        // interfaces that are down.
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
        AvahiAddress addr{};
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
          addr.proto = AVAHI_PROTO_INET;
          std::memcpy(&addr.data.ipv4.address, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
          addr.proto = AVAHI_PROTO_INET6;
          std::memcpy(addr.data.ipv6.address, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
        } else {
          continue;
        }
        // Each address is published on its own interface, so a network is told the address that is
        // reachable there.
        auto index = static_cast<AvahiIfIndex>(if_nametoindex(a->ifa_name));
        // Without NO_REVERSE each address would also claim a reverse entry, which would clash with
        // the one the daemon publishes for the machine's own host name.
        avahi_entry_group_add_address(group_, index, addr.proto, AVAHI_PUBLISH_NO_REVERSE, record_.host.c_str(), &addr);
        // Filled for IPv4 alone, since the explicit address it is compared with below is parsed as
        // IPv4.
        if (*text) seen.emplace_back(text);
      }
      freeifaddrs(list);
    }
    if (record_.address && std::find(seen.begin(), seen.end(), *record_.address) == seen.end()) {
      AvahiAddress addr{};
      if (avahi_address_parse(record_.address->c_str(), AVAHI_PROTO_INET, &addr))
        avahi_entry_group_add_address(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                      record_.host.c_str(), &addr);
    }
  }

  static void on_client(AvahiClient* c, AvahiClientState state, void*) {
    if (state == AVAHI_CLIENT_FAILURE)
      log_line("Varnel Share", "mDNS unavailable: " + avahi_text(avahi_client_errno(c)));
  }

  static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
    auto* r = static_cast<AvahiResponder*>(self);
    // The count rises before the test, so 16 renames are tried; from the 17th collision on, the
    // service stays unpublished under its last name.
    if (state == AVAHI_ENTRY_GROUP_COLLISION && ++r->renames_ <= kMaxRenames) {
      // Another device has this instance name: take Avahi's next one.
      char* next = avahi_alternative_service_name(r->name_.c_str());
      if (next) {
        r->name_ = next;
        avahi_free(next);
      }
      r->group_ = g;
      avahi_entry_group_reset(g);
      // The reset dropped the addresses together with the service, so add_records has to add both
      // again.
      r->addresses_added_ = false;
      r->add_records();
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      log_line("Varnel Share", "mDNS unavailable: " + avahi_text(avahi_client_errno(avahi_entry_group_get_client(g))));
    }
  }

  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
    auto* r = static_cast<AvahiResponder*>(self);
    // Events about the browser itself, such as the end of the cached results, carry no name.
    if (!name) return;
    std::string full = full_name_of(name);
    if (event == AVAHI_BROWSER_NEW) {
      Service& s = r->services_[full];
      for (auto& rep : s.reports)
        if (rep.iface == iface && rep.proto == proto) return;
      Report rep{iface, proto};
      // Asks for an IPv4 address, whichever protocol the service was seen over. The answer arrives
      // later on this same thread, so the report is in the list by then.
      rep.resolver = avahi_service_resolver_new(r->client_, iface, proto, name, type, domain, AVAHI_PROTO_INET,
                                                AvahiLookupFlags(0), on_resolve, r);
      s.reports.push_back(rep);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      auto it = r->services_.find(full);
      if (it == r->services_.end()) return;
      auto& reports = it->second.reports;
      for (auto rep = reports.begin(); rep != reports.end(); ++rep) {
        if (rep->iface != iface || rep->proto != proto) continue;
        // Freed with its report, so no later answer can arrive for an entry that is gone.
        if (rep->resolver) avahi_service_resolver_free(rep->resolver);
        reports.erase(rep);
        break;
      }
      if (!reports.empty()) {
        // The service is still visible elsewhere; publishing again drops the address that belonged
        // to the lost report.
        if (it->second.resolved) r->publish(full, it->second);
        return;
      }
      // Removed goes out with the last report. A service seen on eth0 over IPv4 and IPv6 and on
      // wlan0 over IPv4 has three reports and is announced as gone after the third removal.
      r->services_.erase(it);
      BrowseEvent e;
      e.kind = BrowseEvent::Kind::Removed;
      e.fullname = full;
      if (r->channel_) r->channel_->push(std::move(e));
    }
  }

  static void on_resolve(AvahiServiceResolver* res, AvahiIfIndex iface, AvahiProtocol proto, AvahiResolverEvent event,
                         const char* name, const char* type, const char* domain, const char*, const AvahiAddress* a,
                         uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
    auto* r = static_cast<AvahiResponder*>(self);
    if (!name) return;
    std::string full = full_name_of(name);
    auto it = r->services_.find(full);
    if (it == r->services_.end()) return;
    Report* rep = nullptr;
    // The report is found by its resolver handle, not by a kept pointer, because adding or erasing
    // reports moves the vector's elements.
    for (auto& x : it->second.reports)
      if (x.resolver == res) rep = &x;
    if (!rep) return;
    if (event == AVAHI_RESOLVER_FAILURE) {
      // No IPv4 address: resolve once more for the TXT alone. The names
      // belong to the resolver being freed.
      std::string n(name), t(type ? type : ""), d(domain ? domain : "");
      avahi_service_resolver_free(res);
      rep->resolver = nullptr;
      if (!rep->retried) {
        rep->retried = true;
        rep->resolver = avahi_service_resolver_new(r->client_, iface, proto, n.c_str(), t.c_str(), d.c_str(),
                                                   AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), on_resolve, r);
      }
      return;
    }
    // The second attempt accepts any address family, so a success may bring an IPv6 address; the
    // report then has no IPv4 but still supplies TXT and port.
    rep->ipv4.reset();
    if (a && a->proto == AVAHI_PROTO_INET) {
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      avahi_address_snprint(text, sizeof text, a);
      rep->ipv4 = text;
    }
    it->second.txt = txt_pairs(txt);
    it->second.port = port;
    it->second.resolved = true;
    r->publish(full, it->second);
  }

  void publish(const std::string& full, const Service& s) {
    BrowseEvent e;
    e.kind = BrowseEvent::Kind::Resolved;
    e.fullname = full;
    e.txt = s.txt;
    e.port = s.port;
    for (const auto& rep : s.reports)
      if (rep.ipv4 && std::find(e.ipv4.begin(), e.ipv4.end(), *rep.ipv4) == e.ipv4.end()) e.ipv4.push_back(*rep.ipv4);
    if (channel_) channel_->push(std::move(e));
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  bool started_ = false;
  bool done_ = false;
  bool addresses_added_ = false;
  static constexpr int kMaxRenames = 16;
  int renames_ = 0;
  // Touched on Avahi's thread or under its lock only.
  ServiceRecord record_;
  std::string name_;
  std::shared_ptr<BrowseChannel> channel_;
  std::map<std::string, Service> services_;
};

}  // namespace

Result<std::unique_ptr<Responder>> avahi_responder() {
  auto r = std::make_unique<AvahiResponder>();
  // Leaving here destroys the half-opened responder, whose destructor frees what open() had
  // created.
  if (auto opened = r->open(); !opened) return fail(opened.error());
  return std::unique_ptr<Responder>(std::move(r));
}

}  // namespace varnel::share
