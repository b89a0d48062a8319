#pragma once

#include "base/command_call.h"

namespace kestrino {

// The command table: selects the command by its exact name, reads its arguments in order and
// answers the call once (at once, or from a task). Returns false, without answering, only for a
// name outside the table; the shell then answers "Command {} not found".
bool invoke_handler(CommandCall call);

// The text the shell answers for a name outside the table.
std::string command_not_found(const std::string& name);

}  // namespace kestrino
