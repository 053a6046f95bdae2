#pragma once

namespace varnel::optimize {
// Attaches optimize_images, cancel_optimize, optimize_units,
// optimize_target, preview_optimization, analyze_images and undo_optimize
// to the command table.
void register_commands();
}  // namespace varnel::optimize
