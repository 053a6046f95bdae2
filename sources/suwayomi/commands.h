// The Suwayomi client commands: status and sources, icons, the extension
// install, searches, series details and chapters, the series download with
// its cancel, and the re-download name preview.
#pragma once

namespace varnel::suwayomi {

void register_commands();

}  // namespace varnel::suwayomi
