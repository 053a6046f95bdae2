/*
 * Produces a page's translated bubbles with two levels of reuse. Finished lists are found by page
 * key before any recognition; translated texts are found by chapter, and need the recognized texts
 * first. A request that misses the first level but hits the second skips the translator, yet still
 * recognizes and measures the page. Bubbles, texts, letterings and boxes are parallel lists joined
 * by index, so their order must not change on the way.
 */
#include "translate/translate_page.h"

#include <chrono>
#include <future>

#include "library/image/page_pixels.h"
#include "library/model/chapter_cache.h"
#include "library/pages/page_epoch.h"
#include "library/pages/pages.h"
#include "shell/dispatcher.h"
#include "translate/command_args.h"
#include "translate/history/history.h"
#include "translate/llm/page.h"
#include "translate/machine_text.h"
#include "translate/ocr/page.h"
#include "translate/page_cache.h"
#include "translate/page_key.h"

namespace varnel::translate {
namespace {

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

// The lettering step reads both the colour page and its one-channel copy; assemble gets just the
// grey one.
struct PageImage {
  Image rgb, grey;
};

// The page's pixels, or none when the page cannot be read or decoded.
std::optional<PageImage> page_image(const library::Chapter& chapter, std::uint64_t page_index) {
  // Clamped before the cast: where size_t is narrower than 64 bits, a huge index would otherwise
  // wrap round to some other page.
  auto page = library::chapter_page(chapter, static_cast<std::size_t>(std::min<std::uint64_t>(page_index, SIZE_MAX)));
  if (!page) return std::nullopt;
  auto rgb = ocr::decode_rgb(page->bytes);
  if (!rgb) return std::nullopt;
  PageImage img{std::move(*rgb), {}};
  // Made from img.rgb, since the local rgb has been moved from by now.
  img.grey = library::with_channels(img.rgb, 1);
  return img;
}

Result<std::vector<std::string>> translate_texts(const PageRequest& r, const std::vector<std::string>& texts) {
  // A language model takes precedence over the offline flag, here as in engine_tag and
  // history_engine. It is given the language names and the page's place in the series, the other
  // engines the language codes.
  if (r.llm)
    return llm::translate_page(*r.llm, r.path, r.chapter_index, r.page_index, texts, r.source_name, r.target_name,
                               r.glossary);
  return translate_with(texts, r.source, r.target, r.glossary, r.offline);
}

}  // namespace

std::string engine_tag(const PageRequest& r) {
  // Model and address are part of the page key, so switching either one misses the lists cached
  // for the other.
  if (r.llm) return r.llm->model + "@" + r.llm->url;
  return r.offline ? "offline" : "";
}

std::string history_engine(const PageRequest& r) {
  // Coarser than engine_tag: every model goes by "llm", so the lookup of saved translations is not
  // told which model or address made them.
  if (r.llm) return "llm";
  return r.offline ? "offline" : "apple";
}

// `force` is left out of the key, so a forced request takes its turn with ordinary ones and stores
// its result where they look.
std::string page_key(const PageRequest& r, std::uint64_t epoch) {
  const std::string tag = engine_tag(r);
  return page_key(KeyParts{.path = r.path,
                           .chapter_index = r.chapter_index,
                           .page_index = r.page_index,
                           .epoch = epoch,
                           .rtl = r.rtl,
                           .source = r.source,
                           .target = r.target,
                           .glossary_hash = glossary_hash(r.glossary),
                           .engine_tag = tag});
}

Result<std::vector<TranslatedBubble>> translate_page_impl(const PageRequest& r) {
  // Claimed before the cache is asked, so a caller that had to wait can find the list the first
  // one stored. The epoch is read once: if it moves during the work, the result stays under the
  // old key and later requests use another. `turn` must live until the store at the end.
  const Turn turn = claim(page_key(r, library::EDIT_EPOCH.load(std::memory_order_relaxed)));
  if (!r.force)
    if (auto hit = cached(turn.key())) return std::move(*hit);

  auto recognized = ocr::ocr_page_impl(r.path, r.chapter_index, r.page_index, r.rtl, r.source);
  if (!recognized) return fail(recognized.error());
  const std::vector<ocr::Bubble>& bubbles = *recognized;
  std::vector<std::string> texts;
  texts.reserve(bubbles.size());
  for (const auto& b : bubbles) texts.push_back(b.text);

  // Recognition succeeded, so the path names a folder the listing can read.
  const auto chapters = library::list_chapters_cached(r.path);
  // Points into `chapters`, which must stay alive as long as it is used. With an index past the
  // list it is null: nothing is looked up or saved, no pixels are read, and the bubbles still come
  // back.
  const library::Chapter* chapter = r.chapter_index < chapters->size() ? &(*chapters)[r.chapter_index] : nullptr;
  std::optional<std::string> chapter_key;
  if (chapter) chapter_key = history::chapter_key(r.path, chapter->path, chapter->inner);
  // The same terms go into the lookup and the saved record, so both describe the page with the
  // same glossary entries.
  const auto terms = history::terms_on_page(texts, r.glossary);
  const std::string engine = history_engine(r);

  std::optional<std::vector<std::string>> out;
  if (!r.force && chapter_key)
    out = history::lookup(r.path, *chapter_key, r.page_index, r.source, r.target, engine, texts, terms);
  if (!out) {
    auto translated = translate_texts(r, texts);
    if (!translated) return fail(translated.error());
    // Saved before the page image is opened, so a failure in measuring does not cost the
    // translation.
    out = std::move(*translated);
    if (chapter_key)
      history::store(r.path, *chapter_key,
                     history::SavedPage{.page = r.page_index,
                                        .source = r.source,
                                        .target = r.target,
                                        .engine = engine,
                                        .terms = terms,
                                        .texts = texts,
                                        .out = *out,
                                        .edited = {},
                                        .machine = {},
                                        .at = now_seconds()});
  }

  // An unreadable image is no error: the letterings stay empty and assemble gets a null page.
  const std::optional<PageImage> image = chapter ? page_image(*chapter, r.page_index) : std::nullopt;
  // Sized up front, so each thread writes its own element without a lock; the vector must not be
  // resized while they run.
  std::vector<std::optional<Lettering>> letterings(bubbles.size());
  std::vector<Box> boxes;
  boxes.reserve(bubbles.size());
  for (const auto& b : bubbles) boxes.push_back({b.x, b.y, b.w, b.h});
  if (image) {
    // Each bubble's lettering reads only the page: one thread a bubble.
    std::vector<std::future<void>> running;
    for (std::size_t i = 0; i < bubbles.size(); ++i)
      running.push_back(std::async(std::launch::async, [&, i] {
        letterings[i] = lettering(image->rgb, image->grey, boxes[i], bubbles[i].line_h);
      }));
    // get() waits and passes on an exception from the thread. If one is thrown, the remaining
    // futures still wait for their threads as they are destroyed, before the data those threads
    // use goes away.
    for (auto& r : running) r.get();
  }

  // The median stroke is taken over the whole page, so a bubble's weight is relative to its
  // neighbours.
  auto result = assemble(bubbles, *out, letterings, image ? &image->grey : nullptr, boxes, stroke_median(letterings));
  store(turn.key(), result);
  return result;
}

void register_page_commands() {
  register_command("translate_page", [](Call& c) -> Result<json> {
    PageRequest r;
    r.path = c.args.req<std::string>("path");
    r.chapter_index = c.args.req<std::uint64_t>("chapterIndex");
    r.page_index = c.args.req<std::uint64_t>("pageIndex");
    r.rtl = c.args.req<bool>("rtl");
    r.source = c.args.opt<std::string>("source").value_or("en");
    r.target = c.args.req<std::string>("target");
    r.glossary = glossary_arg(c);
    // A null "llm" argument leaves the engine unset, and the choice falls to the offline flag.
    if (const json& raw = c.args.raw("llm"); !raw.is_null())
      r.llm = decode_arg<llm::Engine>(c, "llm", raw, [](const json& v) { return llm::engine_from_json(v); });
    r.offline = c.args.opt<bool>("offline").value_or(false);
    r.source_name = c.args.opt<std::string>("sourceName").value_or("English");
    // Falls back to the target code, so r.target has to be read first.
    r.target_name = c.args.opt<std::string>("targetName").value_or(r.target);
    r.force = c.args.opt<bool>("force").value_or(false);
    auto bubbles = translate_page_impl(r);
    if (!bubbles) return fail(bubbles.error());
    json out = json::array();
    for (const auto& b : *bubbles) out.push_back(b);
    return out;
  });
}

}  // namespace varnel::translate
