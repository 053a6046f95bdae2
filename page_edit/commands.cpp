// The page editor's commands. Each handler reads its keys in table order;
// the work runs on the blocking worker that the dispatcher gives the call.
#include "page_edit/commands.h"

#include "page_edit/apply.h"
#include "page_edit/cover_fetch.h"
#include "page_edit/covers.h"
#include "page_edit/listing.h"
#include "page_edit/records.h"
#include "page_edit/store.h"
#include "page_edit/trim.h"
#include "page_edit/undo.h"
#include "shell/dispatcher.h"

namespace varnel::page_edit {

namespace {

// Unwraps a decoded argument or reports the decoder's error under its key. The dereference counts
// on args.fail not returning, since a failed result holds no value to move out.
template <class T>
T decoded(Call& c, std::string_view key, Result<T> r) {
  if (!r) c.args.fail(key, r.error());
  return std::move(*r);
}

// Handlers that work on a unit read "indices" through here, so a malformed list is reported the
// same way in each.
std::vector<std::uint64_t> indices_arg(Call& c) {
  return decoded(c, "indices", indices_from_json(c.args.req<json>("indices")));
}

// Picks the to_json overload for T at compile time, so a new result type needs one before its
// command can use this. An error passes through with its text unchanged.
template <class T>
Result<json> answer_json(Result<T> r) {
  if (!r) return fail(r.error());
  return json(to_json(*r));
}

// The preview of a cover's bytes, or why there is none.
Result<json> preview_of(Result<std::string> bytes) {
  if (!bytes) return fail(bytes.error());
  auto url = cover_preview(*bytes);
  if (!url) return fail(url.error());
  return json(*url);
}

}  // namespace

// Each handler only reads arguments and forwards them to one implementation function, whose error
// text becomes the command's error. Arguments are read before the work starts, so a bad one stops
// the call with no file touched.
void register_commands() {
  register_command("page_edit_units", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    return answer_list(units_impl(path));
  });
  register_command("page_edit_info", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto indices = indices_arg(c);
    return answer_json(info_impl(path, indices));
  });
  register_command("page_trim_suggest", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto indices = indices_arg(c);
    auto items = decoded(c, "items", trim_items_from_json(c.args.req<json>("items")));
    auto r = trim_impl(path, indices, items);
    if (!r) return fail(r.error());
    // The suggestions convert to JSON directly, without a to_json overload, so the error is passed
    // on by hand here.
    return json(*r);
  });
  register_command("apply_page_edits", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto indices = indices_arg(c);
    auto sig = c.args.req<std::string>("sig");
    auto keep = decoded(c, "keep", keeps_from_json(c.args.req<json>("keep")));
    auto title = c.args.opt<std::string>("title");
    App& app = c.app;
    // Turns each progress report into an event for the front end. The lambda holds the app by
    // reference and is passed to apply_impl, which does its work within this call.
    ProgressFn progress = [&app](std::uint64_t done, std::uint64_t total, const std::string& label) {
      app.emit("page_edit:progress", events::progress_payload(done, total, label));
    };
    return answer_json(apply_impl(path, indices, sig, keep, title, progress));
  });
  register_command("undo_page_edit", [](Call& c) -> Result<json> {
    auto id = c.args.req<std::string>("undoId");
    return answer_json(undo_impl(id));
  });
  register_command("discard_page_edit", [](Call& c) -> Result<json> {
    auto id = c.args.req<std::string>("undoId");
    return answer(discard_impl(id));
  });
  register_command("page_edit_history", [](Call&) -> Result<json> { return answer_list(history_impl()); });
  register_command("volume_cover_info", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto indices = indices_arg(c);
    return answer_json(cover_info_impl(path, indices));
  });
  register_command("cover_file_preview", [](Call& c) -> Result<json> {
    return preview_of(read_cover_file(c.args.req<std::string>("file")));
  });
  // The fetched image stays in the one-slot cache of fetch_mangadex_cover, so a set_volume_cover
  // with the same URL can reuse it, unless another cover was fetched in between.
  register_command("cover_url_preview", [](Call& c) -> Result<json> {
    return preview_of(fetch_mangadex_cover(c.args.req<std::string>("url")));
  });
  register_command("set_volume_cover", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto indices = indices_arg(c);
    auto url = c.args.opt<std::string>("url");
    auto file = c.args.opt<std::string>("file");
    auto title = c.args.opt<std::string>("title").value_or("");
    // This starting error is what the caller gets when neither "file" nor "url" is given.
    Result<std::string> bytes = fail("No cover to add");
    std::string tag;
    // A file wins when both sources are given, and the URL is then not fetched. The tag ends up in
    // the entry name: a PNG from disk becomes "!0000_cover_custom.png", a JPEG from the URL
    // "!0000_cover_mangadex.jpg".
    if (file) {
      bytes = read_cover_file(*file);
      tag = "custom";
    } else if (url) {
      bytes = fetch_mangadex_cover(*url);
      tag = "mangadex";
    }
    // A source that can't be read ends the call here, before set_cover_impl makes a backup or
    // opens the volume.
    if (!bytes) return fail(bytes.error());
    return answer_json(set_cover_impl(path, indices, *bytes, tag, title));
  });
}

}  // namespace varnel::page_edit
