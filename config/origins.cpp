/*
 * Builds the address table once, from the build's constants or, when a test port is set, from
 * loopback addresses that replace them. origin_of cuts an address down to scheme, host and port,
 * the form in which the policy and the allow list use it. to_json hands the same table to the
 * interface, under names it depends on.
 */
#include "config/origins.h"

#include <boost/url.hpp>
#include <cstdlib>
#include <string_view>

#include "base/test_switches.h"
#include "config/origins_values.h"

namespace varnel::app_config {
namespace {

// Empty items are skipped, so "a;;b;" gives "a" and "b", and an empty text gives no items.
std::vector<std::string> split_list(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    auto cut = s.find(';');
    auto item = s.substr(0, cut);
    if (!item.empty()) out.emplace_back(item);
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

// The loopback port of the test variable VARNEL_TEST_ORIGINS_PORT (end-to-end
// runs against fakes), else the build's own; 0 for none.
int test_origins_port() {
  // A port fixed in the build wins, and the variable is then not read.
  if (kTestOriginsPort > 0) return kTestOriginsPort;
  const char* v = base::test_switch(base::TestSwitch::OriginsPort);
  if (!v) return 0;
  std::string_view s(v);
  // Five digits at most keep the sum below 100000, so the int cannot overflow. Anything but
  // digits, a sign or space included, means no test port.
  if (s.empty() || s.size() > 5) return 0;
  int port = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  // Room for the fifteen consecutive ports below.
  return port >= 1024 && port <= 65500 ? port : 0;
}

Origins build_table() {
  Origins o;
  o.account = kOriginAccount;
  o.web = kOriginWeb;
  o.auth_script = kAuthScript;
  o.auth_script_integrity = kAuthScriptIntegrity;
  o.challenge = kOriginChallenge;
  o.together = kOriginTogether;
  o.anilist_api = kOriginAnilistApi;
  o.anilist = kOriginAnilist;
  o.mal_api = kOriginMalApi;
  o.mal = kOriginMal;
  o.mangabaka_api = kOriginMangabakaApi;
  o.mangabaka = kOriginMangabaka;
  o.kitsu = kOriginKitsu;
  o.mangaupdates_api = kOriginMangaupdatesApi;
  o.shikimori = kOriginShikimori;
  o.update_endpoint = kUpdateEndpoint;
  o.stun = split_list(kStunServers);
  if (int first = test_origins_port(); first > 0) {
    // Fakes on the loopback address, one port each, in this order.
    int port = first;
    // Each call uses up one port, so moving a line below shifts every later address away from its
    // fake. With 4000 as the first port, account and web share 4000, the challenge gets 4001 and
    // the script 4002.
    auto next = [&](const char* scheme) { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port++); };
    o.account = o.web = next("http");
    o.challenge = next("http");
    std::string auth = next("http");
    o.auth_script = auth + "/auth.js";
    // The fake sign-in script's hash, given by the run that serves it.
    const char* sri = base::test_switch(base::TestSwitch::AuthIntegrity);
    // The build's hash belongs to another script, so it is replaced even when the run gives none;
    // empty stands for unknown.
    o.auth_script_integrity = sri && std::string_view(sri).starts_with("sha384-") ? sri : "";
    o.together = next("ws");
    o.anilist_api = next("http");
    o.anilist = next("http");
    o.mal_api = next("http");
    o.mal = next("http");
    o.mangabaka_api = next("http");
    o.kitsu = next("http");
    o.mangaupdates_api = next("http");
    o.shikimori = next("http");
    o.stun = {"stun:127.0.0.1:" + std::to_string(port++)};
    // Takes the port after the STUN server's, 4013 when the first is 4000, and not the one next to
    // its API.
    o.mangabaka = next("http");
    o.update_endpoint = o.web + "/updates/latest.json";
  }
  // Fills in the manifest's address only when the build names none; without a web origin it stays
  // empty.
  if (o.update_endpoint.empty() && !o.web.empty()) o.update_endpoint = o.web + "/updates/latest.json";
  return o;
}

}  // namespace

const Origins& origins() {
  // Built on the first call; a test variable changed later has no effect.
  static const Origins table = build_table();
  return table;
}

std::string origin_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  // A relative address does not parse here, and one such as "mailto:a" has no authority; both give
  // "".
  if (!parsed || !parsed->has_authority()) return "";
  boost::urls::url u(*parsed);
  u.normalize_scheme();
  u.normalize_authority();
  u.remove_userinfo();
  std::string out = std::string(u.scheme()) + "://" + std::string(u.encoded_host_and_port());
  return out;
}

nlohmann::ordered_json to_json(const Origins& o) {
  return {
      {"account", o.account},
      {"web", o.web},
      {"authScript", o.auth_script},
      {"authScriptIntegrity", o.auth_script_integrity},
      {"challenge", o.challenge},
      {"together", o.together},
      {"anilistApi", o.anilist_api},
      {"anilist", o.anilist},
      {"malApi", o.mal_api},
      {"mal", o.mal},
      {"mangabakaApi", o.mangabaka_api},
      {"mangabaka", o.mangabaka},
      {"kitsu", o.kitsu},
      {"mangaupdatesApi", o.mangaupdates_api},
      {"shikimori", o.shikimori},
      {"updateEndpoint", o.update_endpoint},
      {"stun", o.stun},
  };
}

}  // namespace varnel::app_config
