#!/usr/bin/env bash
# `cmake --install` lays Hollowmere Desktop out like any desktop application, and the freedesktop validators
# accept what it installs: the desktop entry, the AppStream metainfo and the themed icons, all named by the
# one application id.
set -euo pipefail
build=${HOLLOWMERE_BUILD_DIR:?CTest sets HOLLOWMERE_BUILD_DIR}
stage=$(mktemp -d "${TMPDIR:-/tmp}/hollowmere-layout.XXXXXX")
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$stage/usr" >"$stage/install.log"
prefix=$stage/usr
id=org.hollowmere.Desktop
entry=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml

for file in bin/hollowmere-desktop share/hollowmere-desktop/demo/index.html \
    share/hollowmere-desktop/demo/demo-manifest.json "share/applications/$id.desktop" \
    "share/metainfo/$id.metainfo.xml" share/man/man1/hollowmere-desktop.1.gz \
    share/doc/hollowmere-desktop/copyright share/doc/hollowmere-desktop/changelog.gz \
    "share/icons/hicolor/scalable/apps/$id.svg"; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/hollowmere-desktop" ] || fail "bin/hollowmere-desktop is not executable"
# The developer's driver stays in the build tree.
[ ! -e "$prefix/bin/hollowmere-invoke" ] || fail "bin/hollowmere-invoke is installed"

# Every themed icon has the size its folder names.
for size in 32 128 256 512; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -f "$icon" ]; then
        fail "the ${size}x${size} icon is not installed"
        continue
    fi
    actual=$(identify -format '%wx%h' "$icon")
    [ "$actual" = "${size}x${size}" ] || fail "the ${size}x${size} icon measures $actual"
done

# The validators must have nothing to say, not even a hint.
if ! output=$(desktop-file-validate "$entry" 2>&1) || [ -n "$output" ]; then
    fail "desktop-file-validate: $output"
fi
if ! output=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1); then
    fail "appstreamcli validate: $output"
elif grep -q '^[EWI]:' <<<"$output"; then
    fail "appstreamcli validate has remarks: $output"
fi

# One identity: the entry's file name, its icon, the window class docks match it by, the metainfo's id and
# launchable, and the program it starts.
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key StartupWMClass)" = "$id" ] || fail "StartupWMClass is '$(key StartupWMClass)'"
[ "$(key Icon)" = "$id" ] || fail "Icon is '$(key Icon)'"
# The desktop hands a newly mounted camera card's folder to the program it offers for photo cards.
[ "$(key Exec)" = "hollowmere-desktop %f" ] || fail "Exec is '$(key Exec)'"
[ "$(key MimeType)" = "x-content/image-dcf;" ] || fail "MimeType is '$(key MimeType)'"
[ "$(key Name)" = Hollowmere ] || fail "Name is '$(key Name)'"
# What the program does for a person, in plain words, the same in the entry and the metainfo.
purpose="Open your private Hollowmere archive of photos, videos, messages and documents, set it up, and bring in new files"
[ "$(key Comment)" = "$purpose" ] || fail "Comment is '$(key Comment)'"
grep -qx "  <summary>$purpose</summary>" "$metainfo" || fail "the metainfo's summary is not '$purpose'"
[ "$(key X-GNOME-SingleWindow)" = true ] || fail "X-GNOME-SingleWindow is '$(key X-GNOME-SingleWindow)'"
grep -qx "  <id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -qx "  <launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
grep -q '<release version="0.1.9" date="[0-9-]*"/>' "$metainfo" || fail "the metainfo has no 0.1.9 release"

# The manual page's NAME line, read by apropos and whatis, says it in a few words.
manual=$(zcat "$prefix/share/man/man1/hollowmere-desktop.1.gz")
grep -qx 'hollowmere-desktop \\- open, set up and fill your private Hollowmere archive' <<<"$manual" ||
    fail "the manual page's NAME line is not the short description: $(sed -n '/^\.SH NAME/{n;p}' <<<"$manual")"

# Each screenshot the metainfo names is committed in docs/.
while read -r name; do
    [ -f "${HOLLOWMERE_SOURCE_DIR:?}/docs/$name" ] || fail "the metainfo's screenshot $name is not in docs/"
done < <(sed -n 's|.*<image[^>]*>.*/\([^/<]*\.png\)</image>.*|\1|p' "$metainfo")
[ "$(grep -c '<image' "$metainfo")" -ge 2 ] || fail "the metainfo shows fewer than two screenshots"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "layout and validators: all checks passed"
