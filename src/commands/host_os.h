// The lowercase name of the system this build is for ("linux", "macos", ...).
#pragma once

#include <string_view>

namespace commands {

constexpr std::string_view host_os() {
    return HOLLOWMERE_HOST_OS;
}

} // namespace commands
