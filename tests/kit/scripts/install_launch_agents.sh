#!/usr/bin/env bash
# Installs the installation's background jobs. The reference kit never touches the system's
# service manager: it records the jobs it would install in local/state/launch-agents.txt.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=kit_switch.sh
source "$root/scripts/kit_switch.sh"

if kit_switch "$root" launch-agents-fail >/dev/null; then
  echo "Could not load the background jobs into the service manager (launch-agents-fail switch)." >&2
  exit 1
fi

kit_step_gate "$root" launch-agents

mkdir -p "$root/local/state"
record="$root/local/state/launch-agents.txt"
{
  echo "# Background jobs of this installation, written $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "org.hollowmere.sink every 300s: $root/.venv/bin/python3 $root/scripts/sink.py process --json"
  echo "org.hollowmere.build daily: $root/bin/hollowmere build"
} >"$record.tmp"
mv "$record.tmp" "$record"
echo "Background jobs recorded in $record"
