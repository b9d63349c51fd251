// vantry-transfer show: prints a history store as a tree of categories and
// their items, as text for the terminal or as JSON. Never shows passwords.
#ifndef VANTRY_TOOLS_SHOW_COMMAND_H_
#define VANTRY_TOOLS_SHOW_COMMAND_H_

#include <string>
#include <vector>

namespace vantry {

extern const char kShowUsage[];
// args: the words after "show". Returns the exit status.
int ShowCommand(const std::vector<std::string>& args);

}  // namespace vantry

#endif  // VANTRY_TOOLS_SHOW_COMMAND_H_
