#pragma once

namespace varnel::ocr {
// Attaches ocr_page to the command table.
void register_commands();
}  // namespace varnel::ocr
