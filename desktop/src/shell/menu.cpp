#include "shell/menu.hpp"

namespace korvane::desktop::shell {

std::expected<void, std::string> install_menu(const MenuTarget&) { return {}; }

}  // namespace korvane::desktop::shell
