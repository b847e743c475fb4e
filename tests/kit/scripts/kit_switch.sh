# Test switches for the kit's bash scripts; sourced, never run. Same rule as kit_common.py:
# a switch is on when config/kit/NAME exists in the installation (its content is the value)
# or else when HOLLOWMERE_KIT_NAME is set and not blank.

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
