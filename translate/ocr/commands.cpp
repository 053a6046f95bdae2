/*
 * Binds the ocr_page command to ocr_page_impl: the handler reads the path, both indices and the
 * reading direction from the call, and uses "en" without a lang.
 */
#include "translate/ocr/commands.h"

#include "shell/dispatcher.h"
#include "translate/ocr/page.h"

namespace varnel::ocr {

void register_commands() {
  register_command("ocr_page", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto ci = c.args.req<std::uint64_t>("chapterIndex");
    auto pi = c.args.req<std::uint64_t>("pageIndex");
    auto rtl = c.args.req<bool>("rtl");
    auto lang = c.args.opt<std::string>("lang").value_or("en");
    return answer(ocr_page_impl(path, ci, pi, rtl, lang));
  });
}

}  // namespace varnel::ocr
