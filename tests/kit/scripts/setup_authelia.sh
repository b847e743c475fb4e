#!/usr/bin/env bash
# Sets up the portal login on the home server. Sent over ssh and read by "bash -s" with four
# values: admin name, admin e-mail, portal address, password (empty: one is generated). They
# arrive as positional values, set by a "set --" line sent ahead of this script.
#
# Answers on standard output: ALREADY_CONFIGURED when a login exists, else the lines
# ADMIN_USER=<name> and ADMIN_PASSWORD=<password>. The reference kit keeps the server's state
# in ~/.hollowmere-authelia of the account ssh logs into; files there also steer tests:
#   configured   a login exists (written by every successful run)
#   only-user    print only the ADMIN_USER= line
#   fail         exit 1 with a reason on standard error (its content, when not empty)
#   huge-output  print a long log to both streams first (its content: KiB per stream, default 2048)
set -uo pipefail

admin_user="${1:-}"
admin_email="${2:-}"
portal_url="${3:-}"
admin_password="${4:-}"
state="$HOME/.hollowmere-authelia"

if [ -f "$state/huge-output" ]; then
  kib="$(tr -dc '0-9' <"$state/huge-output")"
  kib="${kib:-2048}"
  yes "authelia: waiting for the container to report healthy ..................................." |
    head -c "$((kib * 1024))"
  yes "authelia: pulling layer sha256:0000000000000000000000000000000000000000000000000000000000" |
    head -c "$((kib * 1024))" >&2
  echo
fi

if [ -f "$state/fail" ]; then
  reason="$(cat "$state/fail")"
  # The marker on standard output lets callers prove that a failed run's output is ignored.
  echo "ALREADY_CONFIGURED"
  echo "${reason:-Authelia did not start: port 9091 is already in use on this server.}" >&2
  exit 1
fi

if [ -f "$state/configured" ]; then
  echo "A portal login is already set up on this server; leaving it unchanged."
  echo "ALREADY_CONFIGURED"
  exit 0
fi

if [ -z "$admin_user" ] || [ -z "$admin_email" ] || [ -z "$portal_url" ]; then
  echo "setup_authelia.sh needs the admin name, e-mail and portal address." >&2
  exit 2
fi

if [ -z "$admin_password" ]; then
  admin_password="$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)"
fi

if ! mkdir -p "$state" || ! chmod 700 "$state"; then
  echo "Could not create $state on the server." >&2
  exit 1
fi
if command -v sha256sum >/dev/null; then
  digest="$(printf '%s' "$admin_password" | sha256sum | cut -d' ' -f1)"
else
  digest="$(printf '%s' "$admin_password" | shasum -a 256 | cut -d' ' -f1)"
fi
umask 077
cat >"$state/users_database.yml" <<YAML
users:
  $admin_user:
    displayname: "$admin_user"
    email: "$admin_email"
    password: "sha256:$digest"
    groups: [admins]
YAML
cat >"$state/configuration.yml" <<YAML
portal_url: "$portal_url"
authentication_backend:
  file:
    path: $state/users_database.yml
YAML
date -u +%Y-%m-%dT%H:%M:%SZ >"$state/configured"

echo "Portal login set up for $portal_url"
echo "ADMIN_USER=$admin_user"
if [ ! -f "$state/only-user" ]; then
  echo "ADMIN_PASSWORD=$admin_password"
fi
