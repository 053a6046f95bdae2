#pragma once

namespace varnel::page_edit {
// Attaches the page editor's command handlers to the command table.
void register_commands();
}  // namespace varnel::page_edit
