#!/usr/bin/env bash
# Lays out the private data folder given as the first argument: one folder per kind of
# material, readable by its owner only. Running it again changes nothing that exists.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../scripts/kit_switch.sh
source "$root/scripts/kit_switch.sh"

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: setup_private_structure.sh PRIVATE_FOLDER" >&2
  exit 2
fi
if kit_switch "$root" private-structure-fail >/dev/null; then
  echo "Could not lay out the private folder (private-structure-fail switch)." >&2
  exit 1
fi

kit_step_gate "$root" private-structure

private="$1"
mkdir -p "$private"
chmod 700 "$private"
for part in photos documents messages exports contacts notes; do
  mkdir -p "$private/$part"
done
if [ ! -e "$private/README.txt" ]; then
  cat >"$private/README.txt" <<'TEXT'
This folder holds the private material of your Hollowmere archive.
It stays on this computer and is never served by the portal.
TEXT
fi
echo "Private folder ready: $private"
