#include "dispatch.hpp"

namespace korvane::desktop {

Reply dispatch(AppState&, AppHandle&, std::string_view name, std::string_view) {
  return Reply{false, "Command " + std::string(name) + " not found"};
}

}  // namespace korvane::desktop
