/*
 * Names the host operations the interface may call and decides which addresses its HTTP client may
 * reach. The patterns come from the origin table, and allowed compares them byte for byte with the
 * result of normalized_url, so a pattern must itself be written in normalized form. shown_url
 * serves messages only and plays no part in the decision.
 */
#include "config/permissions.h"

#include <boost/url.hpp>

namespace varnel::app_config {

std::vector<std::string> grants() {
  return {
      "app.name",
      "app.version",
      "autostart.is_enabled",
      "autostart.enable",
      "autostart.disable",
      "dialog.open",
      "dialog.save",
      "notification.is_permission_granted",
      "notification.request_permission",
      "notification.notify",
      "opener.open_url",
      "opener.reveal",
      "http.fetch",
      "http.fetch_send",
      "http.fetch_read_body",
      "http.fetch_cancel",
      "http.fetch_cancel_body",
      "updater.check",
      "updater.download",
      "updater.install",
      "updater.download_and_install",
      "window.is_maximized",
      "window.is_fullscreen",
      "window.is_visible",
      "window.minimize",
      "window.maximize",
      "window.unmaximize",
      "window.toggle_maximize",
      "window.close",
      "window.set_fullscreen",
      "window.start_dragging",
  };
}

namespace {

// The relay's HTTP base: its ws/wss address as http/https, no trailing "/".
std::string relay_http_base(const std::string& relay) {
  auto parsed = boost::urls::parse_uri(relay);
  if (!parsed || !parsed->has_authority()) return "";
  boost::urls::url u(*parsed);
  if (u.scheme() == "ws")
    u.set_scheme("http");
  else if (u.scheme() == "wss")
    u.set_scheme("https");
  else
    return "";
  u.remove_userinfo();
  u.remove_query();
  u.remove_fragment();
  u.normalize();
  std::string out(u.buffer());
  while (out.ends_with('/')) out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> http_allow_list(const Origins& o) {
  std::vector<std::string> out;
  auto add = [&](const std::string& base, const char* path) {
    if (!base.empty()) out.push_back(origin_of(base) + path);
  };
  add(o.account, "/api/*");
  add(o.mal_api, "/v2/*");
  add(o.mal, "/v1/oauth2/token");
  add(o.mangabaka_api, "/v1/*");
  add(o.kitsu, "/api/*");
  add(o.mangaupdates_api, "/v1/*");
  add(o.shikimori, "/api/*");
  add(o.shikimori, "/oauth/token");
  // Read Together's room list and room look-up by code.
  if (std::string base = relay_http_base(o.together); !base.empty()) {
    out.push_back(base + "/rooms");
    // The pattern above matches only without a query; this one admits any query, but not a longer
    // path such as "/rooms/a".
    out.push_back(base + "/rooms?*");
  }
  return out;
}

std::optional<std::string> normalized_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->has_userinfo() || !parsed->has_authority() || parsed->encoded_host().empty())
    return std::nullopt;
  boost::urls::url u(*parsed);
  u.normalize();
  if (u.scheme() != "http" && u.scheme() != "https") return std::nullopt;
  std::string_view port = u.port();
  if ((u.scheme() == "http" && port == "80") || (u.scheme() == "https" && port == "443") ||
      (u.has_port() && port.empty()))
    u.remove_port();
  u.remove_fragment();
  if (u.encoded_path().empty()) u.set_encoded_path("/");
  return std::string(u.buffer());
}

bool allowed(std::string_view url, const std::vector<std::string>& patterns) {
  auto n = normalized_url(url);
  if (!n) return false;
  for (const auto& p : patterns) {
    if (p.ends_with('*') ? n->starts_with(std::string_view(p).substr(0, p.size() - 1)) : *n == p) return true;
  }
  return false;
}

std::string shown_url(const std::string& url) {
  // Relative addresses parse here too, so a message can show them.
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return "that address";
  boost::urls::url u(*parsed);
  u.remove_userinfo();
  u.remove_query();
  u.remove_fragment();
  return std::string(u.buffer());
}

}  // namespace varnel::app_config
