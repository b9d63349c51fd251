// vantry-transfer run: the main job. Loads the transfer library as a host
// does, carries an old history into a store, and reports what arrived.
#ifndef VANTRY_TOOLS_RUN_COMMAND_H_
#define VANTRY_TOOLS_RUN_COMMAND_H_

#include <string>
#include <vector>

namespace vantry {

extern const char kRunUsage[];
// args: the words after "run". Returns the exit status.
int RunCommand(const std::vector<std::string>& args);

}  // namespace vantry

#endif  // VANTRY_TOOLS_RUN_COMMAND_H_
