// The organize commands: organize_series, organize_by_plan,
// organize_candidates, plan_completeness, undo_organize, add_volume_covers
// and the five flow file operations (flow_rename_path, flow_move_path,
// flow_copy_path, flow_free_space, flow_write_metadata).
#pragma once

namespace varnel::organize {

void register_commands();

}  // namespace varnel::organize
