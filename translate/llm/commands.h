// Registers the language-model commands: the model list, the series notes
// and the notes keeper.
#pragma once

namespace varnel::translate::llm {
void register_commands();
}
