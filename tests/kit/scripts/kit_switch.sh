# Test switches for the kit's bash scripts; sourced, never run. Same rule as kit_common.py:
# a switch is on when config/kit/NAME exists in the installation (its content is the value)
# or else when HOLLOWMERE_KIT_NAME is set and not blank.

# kit_step_gate ROOT TOOL: the step-gate switch (see kit_common.step_gate), with a sleep
# of its own in the wait, so the tool has a child process while it waits.
kit_step_gate() {
  local gate
  gate="$(kit_switch "$1" step-gate)" || return 0
  [ -n "$gate" ] || return 0
  echo "$2: working"
  echo "$2: still working" >&2
  local waited=0
  while [ ! -e "$gate/$2" ] && [ "$waited" -lt 12000 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
}

# kit_switch ROOT NAME: prints the switch's value and succeeds when it is on; fails when off.
kit_switch() {
  local marker="$1/config/kit/$2"
  local variable
  variable="HOLLOWMERE_KIT_$(printf '%s' "$2" | tr 'a-z-' 'A-Z_')"
  if [ -f "$marker" ]; then
    tr -d '\r' <"$marker" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//'
    return 0
  fi
  local value="${!variable:-}"
  if [ -n "${value//[[:space:]]/}" ]; then
    printf '%s\n' "$value"
    return 0
  fi
  return 1
}
