// The Suwayomi commands: each call builds its own connection and client
// from baseUrl, username and password and drops them when it answers.
#include "sources/suwayomi/commands.h"

#include "shell/dirs.h"
#include "shell/dispatcher.h"
#include "sources/suwayomi/catalog.h"
#include "sources/suwayomi/download.h"
#include "tools/organize/records.h"

namespace varnel::suwayomi {

namespace {

// Turns named calls with JSON arguments into Suwayomi requests and sends their outcome back as
// JSON. A typical handler reads its arguments, builds a Conn and a Client on its own stack, calls
// one function of the client layer and passes on its value or its error. The handlers keep nothing
// between calls; the one thing they share is SUWA_CANCEL, through which the cancel command reaches
// a download that runs in another call. The series download and the name preview build no Conn
// here: they hand plain values to download_series and redownload_names.
Conn conn_arg(Call& c) {
  auto base = c.args.req<std::string>("baseUrl");
  auto user = c.args.req<std::string>("username");
  auto pass = c.args.req<std::string>("password");
  return Conn(base, user, std::move(pass));
}

// Each element goes through the to_json overload for T, so a new element type needs one. An error
// passes through unchanged, and an empty list answers [] rather than null because `out` starts as
// an array.
template <class T>
Result<json> list_answer(Result<std::vector<T>> r) {
  if (!r) return fail(r.error());
  json out = json::array();
  for (const auto& item : *r) out.push_back(to_json(item));
  return out;
}

// Checks the elements one by one so that the error can quote the offending value. The checks have
// to come before get<std::int64_t>, which would convert silently: 1.5 would turn into 1.
std::vector<std::int64_t> volumes_arg(Call& c) {
  const json v = c.args.req<json>("volumes");
  if (!v.is_array()) c.args.fail("volumes", "invalid type: " + Args::type_phrase(v) + ", expected a sequence");
  std::vector<std::int64_t> out;
  for (const auto& n : v) {
    // A non-negative integer is held as unsigned, and is_number_integer is true for it as well.
    // Without this test 9223372036854775808 would pass the next one and come out negative.
    if (n.is_number_unsigned() && n.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      c.args.fail("volumes", "invalid value: integer `" + n.dump() + "`, expected i64");
    if (!n.is_number_integer()) c.args.fail("volumes", "invalid type: " + Args::type_phrase(n) + ", expected i64");
    out.push_back(n.get<std::int64_t>());
  }
  return out;
}

}  // namespace

void register_commands() {
  register_command("suwayomi_ping", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    Client client;
    return to_json(ping(conn, client));
  });
  register_command("suwayomi_sources", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    Client client;
    return list_answer(sources(conn, client));
  });
  register_command("suwayomi_icon_data", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto path = c.args.req<std::string>("path");
    Client client;
    return answer(icon_data(conn, client, path));
  });
  // A server image as raw bytes (media type, "\n", the image), so that no
  // credentials ever travel in an image address.
  register_command("suwayomi_image", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto path = c.args.req<std::string>("path");
    Client client;
    auto r = server_image(conn, client, path);
    if (!r) return fail(r.error());
    return raw_bytes(*r);
  });
  register_command("suwayomi_install_source", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto pkg = c.args.opt<std::string>("pkgName");
    std::optional<std::filesystem::path> extensions;
    // Just a managed server gets an extensions folder, which lies under the local data directory.
    // For another server, or when that directory is not known, `extensions` stays empty and
    // install_source has to do without it.
    if (is_managed(conn))
      if (auto dir = dirs::local_data_dir()) extensions = *dir / "suwayomi-managed" / "data" / "extensions";
    Client client;
    auto r = install_source(conn, client, pkg, extensions);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  register_command("suwayomi_search", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto source = c.args.req<std::string>("sourceId");
    auto query = c.args.req<std::string>("query");
    Client client;
    return list_answer(search(conn, client, source, query));
  });
  register_command("suwayomi_search_author", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto source = c.args.req<std::string>("sourceId");
    auto author = c.args.req<std::string>("author");
    Client client;
    return list_answer(search_author(conn, client, source, author));
  });
  register_command("suwayomi_manga_meta", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto id = c.args.req<std::int64_t>("mangaId");
    // A call that leaves "online" out counts as online; it takes an explicit false to turn it off.
    bool online = c.args.opt<bool>("online").value_or(true);
    Client client;
    auto r = manga_meta(conn, client, id, online);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  register_command("suwayomi_chapter_pages", [](Call& c) -> Result<json> {
    auto conn = conn_arg(c);
    auto id = c.args.req<std::int64_t>("mangaId");
    bool online = c.args.opt<bool>("online").value_or(true);
    Client client;
    return list_answer(chapter_pages(conn, client, id, online));
  });
  register_command("suwayomi_cancel_download", [](Call&) -> Result<json> {
    // Answers at once, without waiting for the download to stop. download_series lowers the flag
    // when it starts, so a cancel raised while nothing runs does not reach the next download.
    SUWA_CANCEL.exchange(true);
    return json(nullptr);
  });
  register_command("suwayomi_download_series", [](Call& c) -> Result<json> {
    DownloadArgs a;
    a.base_url = c.args.req<std::string>("baseUrl");
    a.username = c.args.req<std::string>("username");
    a.password = c.args.req<std::string>("password");
    a.manga_id = c.args.req<std::int64_t>("mangaId");
    a.library_root = c.args.req<std::string>("libraryRoot");
    a.series_name = c.args.req<std::string>("seriesName");
    auto plan = organize::plan_from_json(c.args.req<json>("plan"));
    // A malformed plan is reported as a fault of the "plan" argument. Args::fail must not return,
    // since the next line dereferences `plan`.
    if (!plan) c.args.fail("plan", plan.error());
    a.plan = std::move(*plan);
    a.format = c.args.req<std::string>("format");
    a.name_template = c.args.opt<std::string>("nameTemplate");
    a.delete_loose = c.args.req<bool>("deleteLoose");
    a.raw = c.args.req<bool>("raw");
    a.chapters_folder = c.args.req<bool>("chaptersFolder");
    a.volumes_in_root = c.args.req<bool>("volumesInRoot");
    a.force = c.args.opt<bool>("force").value_or(false);
    App& app = c.app;
    // The event sink refers to the App, and the Run inside download_series keeps references to
    // both `a` and the sink. This holds because download_series finishes before the handler
    // returns.
    auto r = download_series(a, [&app](const std::string& name, const json& payload) { app.emit(name, payload); });
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  // Needs no connection arguments: the names are worked out from the library folder alone. Both
  // lists answer in the order of the request, one name for each number.
  register_command("redownload_names", [](Call& c) -> Result<json> {
    auto root = c.args.req<std::string>("libraryRoot");
    auto series = c.args.req<std::string>("seriesName");
    auto chapters = c.args.req<std::vector<double>>("chapters");
    auto volumes = volumes_arg(c);
    auto format = c.args.req<std::string>("format");
    auto name_template = c.args.opt<std::string>("nameTemplate");
    auto in_root = c.args.req<bool>("volumesInRoot");
    auto r = redownload_names(root, series, chapters, volumes, format, name_template, in_root);
    if (!r) return fail(r.error());
    return json{{"chapters", r->chapters}, {"volumes", r->volumes}};
  });
}

}  // namespace varnel::suwayomi
