#include "command_table.hpp"

namespace korvane::desktop::commands {

// Filled in as the group's commands land.
Commands collection_command_entries() { return {}; }

}  // namespace korvane::desktop::commands
