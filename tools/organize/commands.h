// The organize commands: organize_series, organize_by_plan,
// organize_candidates, plan_completeness, undo_organize and
// add_volume_covers.
#pragma once

namespace varnel::organize {

void register_commands();

}  // namespace varnel::organize
