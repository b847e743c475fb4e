// What every command may use besides its own arguments: the places it reads and the state that lives as long
// as the application. The shell and hollowmere-invoke each own one and pass it to every call.
#pragma once

#include <filesystem>

namespace shell {

class WindowShell;

struct CommandContext {
    // The folder that holds the application's shipped resources (the demo archive).
    std::filesystem::path resource_folder;
    // The window system, when there is one; hollowmere-invoke runs without.
    WindowShell* windows = nullptr;
};

} // namespace shell
