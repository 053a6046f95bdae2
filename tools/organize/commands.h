// The organize commands: organize_series, organize_by_plan,
// organize_candidates, plan_completeness and undo_organize.
#pragma once

namespace varnel::organize {

void register_commands();

}  // namespace varnel::organize
