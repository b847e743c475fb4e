#!/usr/bin/env bash
# src/ keeps its layers: no folder includes one above it, no headers include one another in a circle and no
# two modules use each other (scripts/include-graph). A planted tree with one of each shows that the check sees them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check=$root/scripts/include-graph

if ! report=$("$check" "$root"); then
    printf 'FAIL: src/ breaks its layers:\n%s\n' "$report" >&2
    exit 1
fi

planted=$(mktemp -d "${TMPDIR:-/tmp}/hollowmere-include-graph.XXXXXX")
trap 'rm -rf "$planted"' EXIT
mkdir -p "$planted/src/support" "$planted/src/commands" "$planted/src/setup"
printf '#include "commands/dispatch.h"\n' >"$planted/src/support/text.h"
printf '#pragma once\n' >"$planted/src/commands/dispatch.h"
printf '#include "setup/b.h"\n' >"$planted/src/setup/a.h"
printf '#include "setup/a.h"\n' >"$planted/src/setup/b.h"
if planted_report=$("$check" "$planted"); then
    echo "FAIL: the planted faults passed the check" >&2
    exit 1
fi
expected='upward: support/text.h includes commands/dispatch.h
cycle: setup/a.h <-> setup/b.h
mutual: setup/a <-> setup/b'
if [ "$planted_report" != "$expected" ]; then
    printf 'FAIL: the check reported:\n%s\n' "$planted_report" >&2
    exit 1
fi
echo "src/ keeps its layers"
