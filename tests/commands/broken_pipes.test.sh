#!/usr/bin/env bash
# hollowmere-invoke ignores SIGPIPE from its first instruction, before any tool has run, so a tool that
# closes its input early can never end it. Reads the signal dispositions of a running copy from /proc.
set -euo pipefail
: "${HOLLOWMERE_INVOKE:?set by CTest}"

scratch=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$scratch"' EXIT
mkfifo "$scratch/input"
"$HOLLOWMERE_INVOKE" <"$scratch/input" >/dev/null &
invoke=$!
exec 3>"$scratch/input" # holds its input open, so it waits for a first line

# The signal mask is set at once, but the process may not have reached main yet: wait for it to, boundedly.
ignored=0
for _ in $(seq 1 200); do
    mask=$(awk '/^SigIgn:/ { print $2 }' "/proc/$invoke/status")
    if (( (16#$mask >> 12) & 1 )); then
        ignored=1
        break
    fi
    sleep 0.05
done
exec 3>&-
wait "$invoke"
if [ "$ignored" -ne 1 ]; then
    echo "hollowmere-invoke does not ignore SIGPIPE (SigIgn: $mask)" >&2
    exit 1
fi
