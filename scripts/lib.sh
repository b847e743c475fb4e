# Shared by scripts/run and scripts/test: installs what is missing and configures a build folder.
# shellcheck shell=bash

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages listed in the given files that are not installed yet. A line "package:command"
# is satisfied by that command already being on the search path (Node.js from another source, for example,
# bundles npm and conflicts with Debian's npm package).
ensure_packages() {
    local missing=() entry package command
    while read -r entry; do
        [ -n "$entry" ] || continue
        package=${entry%%:*}
        command=${entry#*:}
        if [ "$command" != "$entry" ] && command -v "$command" >/dev/null 2>&1; then
            continue
        fi
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done < <(cat "$@" | sed -e 's/#.*//' -e 's/[[:space:]]//g')
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures (once) and builds a build folder: configure_and_build FOLDER [cmake options...]
configure_and_build() {
    local folder=$1
    shift
    if [ ! -f "$folder/build.ninja" ]; then
        cmake -S "$project_root" -B "$folder" -G Ninja "$@"
    fi
    cmake --build "$folder" -j "$(nproc)"
}
