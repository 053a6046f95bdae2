// The library core's commands. Each handler reads its keys in table order.
#include "library/commands.h"

#include "shell/dispatcher.h"

namespace varnel::library {

void register_commands() {}

}  // namespace varnel::library
