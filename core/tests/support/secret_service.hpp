#pragma once
#include <expected>
#include <string>

namespace korvane::testing {

// Points this process at a private, unlocked Secret Service: a D-Bus session bus of its
// own and gnome-keyring-daemon in a throwaway HOME, started on the first call and ended
// when the process exits. The user's own keychain is never touched. Call it before the
// first keychain operation of the process, from the main thread (the daemons end with the
// thread that started them); later calls return the first call's outcome.
std::expected<void, std::string> use_private_secret_service();

}  // namespace korvane::testing
