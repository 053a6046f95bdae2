// The organize records on the wire.
//
// A PlanVolume comes as {"n", "chapters"} (other keys ignored) or as the
// pair [n, chapters]; "n" is an unsigned 32-bit integer or a string holding
// one ("+" allowed, trimmed), each chapter a number or a string holding a
// decimal float (trimmed; inf, infinity and nan accepted). Failures give
// the decoder's sentence, which the command puts inside the shell's
// argument message. A VolumeResult goes out with the keys n, range,
// chapters, file and, only when a page was left out, skipped_pages, only
// when a chapter archive was damaged, damaged_chapters. Pure.
#pragma once

#include <vector>

#include "shell/args.h"
#include "shell/result.h"
#include "tools/organize/candidates.h"
#include "tools/organize/pack.h"

namespace varnel::organize {

Result<PlanVolume> plan_volume_from_json(const json& v);
// The whole "plan" argument: a list of PlanVolume.
Result<std::vector<PlanVolume>> plan_from_json(const json& v);

json to_json(const VolumeResult& r);
json to_json(const std::vector<VolumeResult>& list);
json to_json(const OrganizeCandidate& c);
json to_json(const VolCompleteness& v);

}  // namespace varnel::organize
