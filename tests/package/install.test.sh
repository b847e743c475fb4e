#!/usr/bin/env bash
# Installs the Debian package the way a user would (apt-get install ./file.deb), starts the installed
# application from PATH on a private X server, and removes the package again, leaving nothing behind under
# the prefix. Lintian checks the package first. The package is installed system-wide, so the test needs root
# and takes a machine-wide lock: test runs of several checkouts on one machine take turns.
set -euo pipefail
source_dir=${HOLLOWMERE_SOURCE_DIR:?CTest sets HOLLOWMERE_SOURCE_DIR}
package=hollowmere-desktop
# Present while this test's installation is on the machine.
marker=/var/tmp/hollowmere-desktop-install-test.installed
skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing the package needs root; run scripts/test as root to include this test."

deb=$("$source_dir/scripts/package")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$source_dir/build/package/CMakeCache.txt")
[ "$(basename "$deb")" = "${package}_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "the package is named $(basename "$deb")"

# Lintian reports nothing beyond the overrides the package ships with their reasons.
if ! lintian --fail-on error,warning --display-level '>=info' "$deb" >"$source_dir/build/package/lintian.log" 2>&1; then
    cat "$source_dir/build/package/lintian.log" >&2
    fail "lintian rejects the package"
fi
if grep -v -e '^N:' -e '^running with root privileges is not recommended!$' "$source_dir/build/package/lintian.log" |
    grep -q .; then
    cat "$source_dir/build/package/lintian.log" >&2
    fail "lintian has remarks on the package"
fi

exec 9>/run/lock/hollowmere-desktop-install-test.lock
flock -w 1800 9 || fail "another install test held the machine-wide lock for half an hour"

work=$(mktemp -d "${TMPDIR:-/tmp}/hollowmere-install.XXXXXX")
remove_package() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -q "$package" >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log" >&2; return 1; }
    rm -f "$marker"
}
cleanup() {
    if [ -f "$marker" ]; then
        remove_package || echo "FAIL: could not remove $package" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A package this test left installed when it was killed carries its marker and is removed first; any other
# installation belongs to someone and is left alone.
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ]; then
    [ -f "$marker" ] || skip "$package is already installed on this machine; the test leaves that installation alone."
    remove_package || fail "could not remove the package an earlier run left installed"
fi

# apt reads a local package as its unprivileged user, so it gets a copy it may read.
chmod 755 "$work"
install -m 644 "$deb" "$work/"
local_deb=$work/$(basename "$deb")

# The package describes itself in its own fixed words.
dpkg-deb -f "$local_deb" Description >"$work/description"
summary=$(sed -n 1p "$work/description")
[ "$summary" = "Hollowmere desktop wrapper -- native chrome around your own self-hosted instance" ] ||
    fail "the package's description is '$summary'"

# The portal plays the videos phones record only with these GStreamer plugins, which WebKit merely recommends.
depends=$(dpkg-deb -f "$local_deb" Depends)
for plugins in gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad; do
    grep -Eq "(^|, )$plugins( |,|$)" <<<"$depends" || fail "the package does not depend on $plugins: $depends"
done

# What the package brings that is not on the machine yet must be gone again afterwards.
dpkg-deb --fsys-tarfile "$local_deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' >"$work/contents"
while read -r entry; do
    [ -e "$entry" ] || echo "$entry"
done <"$work/contents" >"$work/new"
grep -q '^/usr/bin/hollowmere-desktop$' "$work/new" || fail "the package does not bring /usr/bin/hollowmere-desktop"

touch "$marker"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
    "$local_deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }

executable=$(command -v hollowmere-desktop) || fail "hollowmere-desktop is not on PATH after installing"
[ "$executable" = /usr/bin/hollowmere-desktop ] || fail "PATH finds $executable"
HOLLOWMERE_DESKTOP=$executable node --test --test-reporter=spec "$source_dir/tests/package/installed_application.mjs"

remove_package || fail "apt-get purge failed"
leftovers=$(while read -r entry; do [ ! -e "$entry" ] || echo "$entry"; done <"$work/new")
[ -z "$leftovers" ] || fail "removing the package left behind: $leftovers"
echo "install test: installed, started from PATH, served the demo and removed without a trace"
