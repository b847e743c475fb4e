#!/usr/bin/env bash
# Self-test of the reference installation kit: every entry point the desktop application
# calls is run on a fresh copy of the kit, the way the application runs it, and what it
# answers and leaves behind is checked. Prints one line per check and "N passed, M failed".
set -u
# Switches left in the caller's environment would change what the kit does.
for variable in $(compgen -e | grep '^HOLLOWMERE_KIT_'); do unset "$variable"; done

kit="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
inst="$work/hollowmere"
py="$inst/.venv/bin/python3"
passed=0
failed=0
background=""

cleanup() {
  if [ -n "$background" ]; then kill "$background" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
  fi
}

# json EXPRESSION: evaluates a Python expression over the JSON document on standard input,
# bound to d, and prints the result (JSON for lists, objects and booleans).
json() {
  python3 -c '
import json, sys
d = json.load(sys.stdin)
value = eval(sys.argv[1])
print(value if isinstance(value, str) else json.dumps(value))
' "$1"
}

status() { (cd "$inst" && "$py" scripts/sink.py status --json); }
switch_on() { mkdir -p "$inst/config/kit" && printf '%s' "${2:-}" >"$inst/config/kit/$1"; }
switch_off() { rm -f "$inst/config/kit/$1"; }
hold() { mkdir -p "$inst/config/kit" && echo "$1" >"$work/hold" && mv "$work/hold" "$inst/config/kit/hold-after"; }

# wait_status CONDITION [EXPECTED]: polls status until the Python CONDITION holds for its
# document d (stop(d) gives the queue's signature, expected the parsed EXPECTED); prints that
# document, or the last one and fails after a minute.
wait_status() {
  (cd "$inst" && python3 - "$py" "$1" "${2:-null}" <<'PY'
import json, subprocess, sys, time
def stop(d):
    s = d["summary"]
    return [s["remaining_files"], s["queued"], s["running"], s["ingested_files"],
            [[j["phase"], j["status"], j["processed_files"], j["copied_files"], j["skipped_files"]]
             for j in d["jobs"]]]
scope = {"stop": stop, "expected": json.loads(sys.argv[3])}
deadline = time.time() + 60
text = ""
while time.time() < deadline:
    answer = subprocess.run([sys.argv[1], "scripts/sink.py", "status", "--json"],
                            stdout=subprocess.PIPE, universal_newlines=True)
    text = answer.stdout
    if answer.returncode == 0 and eval(sys.argv[2], dict(scope, d=json.loads(text))):
        print(text)
        sys.exit(0)
    time.sleep(0.05)
print(text)
sys.stderr.write("  timed out waiting for %s %s\n" % (sys.argv[2], sys.argv[3]))
sys.exit(1)
PY
  )
}
equals() { [ "$1" = "$2" ] || { echo "  expected [$2], got [$1]"; return 1; }; }
contains() { case "$1" in *"$2"*) return 0 ;; *) echo "  [$2] not in [${1:0:300}]"; return 1 ;; esac; }

# --- a fresh installation -------------------------------------------------------------------
mkdir -p "$inst"
cp -a "$kit/." "$inst/"
rm -rf "$inst/.venv" "$inst/build" "$inst/local" "$inst/config"
mkdir -p "$inst/.venv/bin"
ln -s "$(command -v python3)" "$py"
# The application sets no working folder for these tools, so they run from elsewhere here.
cd "$work" || exit 1

check "bin/hollowmere is executable" test -x "$inst/bin/hollowmere"
for shared in catalog/api/index.html catalog/api/catalog.json apps/shared/theme.js \
  apps/shared/freshness.js apps/shared/i18n/en.json docs/assets/brand/logo.svg; do
  check "$shared is present" test -s "$inst/$shared"
done
check "shared JSON files and the logo parse" python3 -c '
import json, sys, xml.dom.minidom
json.load(open(sys.argv[1] + "/catalog/api/catalog.json"))
json.load(open(sys.argv[1] + "/apps/shared/i18n/en.json"))
assert xml.dom.minidom.parse(sys.argv[1] + "/docs/assets/brand/logo.svg").documentElement.tagName == "svg"
' "$inst"
check "requirements.txt holds comments only" \
  test -z "$(grep -v -E '^[[:space:]]*(#|$)' "$inst/requirements.txt")"
if python3 -m pip --version >/dev/null 2>&1; then
  check "pip installs requirements.txt without an index" \
    python3 -m pip install -q --no-index --dry-run -r "$inst/requirements.txt"
fi
recommended="$(python3 -c '
import glob, json, sys
found = []
for path in sorted(glob.glob(sys.argv[1] + "/apps/store/*/manifest.json")):
    try:
        manifest = json.load(open(path))
    except ValueError:
        found.append("broken")
        continue
    found.append(manifest["slug"] + ("+" if manifest.get("recommended") is True else "-"))
print(" ".join(found))
' "$inst")"
check "store: whatsapp and takeout recommended, webmail not, one broken manifest" \
  equals "$recommended" "broken takeout+ webmail- whatsapp+"

# --- database -------------------------------------------------------------------------------
"$py" "$inst/scripts/db_seed.py" --init >/dev/null
check "db_seed.py --init creates the database" test $? -eq 0
check "the database holds the archive table" python3 -c '
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
assert db.execute("SELECT count(*) FROM sqlite_master WHERE name = ?", ("archive_files",)).fetchone()[0] == 1
' "$inst/local/db/hollowmere.sqlite"
"$py" "$inst/scripts/db_seed.py" --init >/dev/null
check "db_seed.py --init runs again" test $? -eq 0
check "db_seed.py without --init is refused" bash -c '! "$1" "$2/scripts/db_seed.py" 2>/dev/null' _ "$py" "$inst"
switch_on db-seed-fail silent
error="$("$py" "$inst/scripts/db_seed.py" --init 2>&1)"
check "db-seed-fail=silent fails without a word" test $? -ne 0 -a -z "$error"
switch_off db-seed-fail

# --- page generation ------------------------------------------------------------------------
site="$inst/build/site"
"$inst/bin/hollowmere" build >/dev/null
check "build exits 0" test $? -eq 0
check "build writes journey/index.html" test -f "$site/journey/index.html"
check "build writes theme.css and the store page" test -f "$site/theme.css" -a -f "$site/store/index.html"
check "build writes no index.html without build-index" test ! -e "$site/index.html"
check "the journey page says the archive is empty" contains "$(cat "$site/journey/index.html")" "Your archive is empty."
switch_on build-index
"$inst/bin/hollowmere" build >/dev/null
check "build-index adds index.html" test -f "$site/index.html" -a -f "$site/journey/index.html"
switch_off build-index
HOLLOWMERE_KIT_BUILD_INDEX=1 "$inst/bin/hollowmere" build >/dev/null
check "HOLLOWMERE_KIT_BUILD_INDEX adds index.html" test -f "$site/index.html"
"$inst/bin/hollowmere" build >/dev/null
check "a later build without the switch drops index.html" test ! -e "$site/index.html"

switch_on build-fail
error="$("$inst/bin/hollowmere" build 2>&1 >/dev/null)"
check "build-fail: exit 1" test $? -eq 1
check "build-fail: one error line" equals "$error" "Could not generate the portal pages (build-fail switch)."
switch_on build-fail silent
error="$("$inst/bin/hollowmere" build 2>&1)"
check "build-fail=silent: exit 1 without output" test $? -eq 1 -a -z "$error"
switch_on build-fail no-site
rm -rf "$inst/build"
"$inst/bin/hollowmere" build >/dev/null 2>&1
check "build-fail=no-site: exit 0" test $? -eq 0
check "build-fail=no-site: no build/site" test ! -e "$site"
switch_off build-fail
HOLLOWMERE_KIT_BUILD_FAIL=silent "$inst/bin/hollowmere" build 2>/dev/null
check "HOLLOWMERE_KIT_BUILD_FAIL=silent fails too" test $? -eq 1

# --- Sink: status and ensure ----------------------------------------------------------------
inbox="$inst/local/sink/inbox"
snapshot="$(status)"
check "status exits 0 before the Sink exists" test $? -eq 0
check "snapshot keys in order" equals "$(json 'list(d)' <<<"$snapshot")" \
  '["sink_path", "summary", "jobs", "worker_running", "worker_error"]'
check "summary keys in order" equals "$(json 'list(d["summary"])' <<<"$snapshot")" \
  '["batches", "ingested_files", "remaining_files", "eta_seconds", "queued", "running"]'
check "sink_path is the inbox" equals "$(json 'd["sink_path"]' <<<"$snapshot")" "$inbox"
check "an unused Sink: no batches, no jobs, no worker" equals \
  "$(json '[d["summary"]["batches"], d["jobs"], d["worker_running"], d["worker_error"]]' <<<"$snapshot")" \
  '[0, [], false, ""]'
check "status does not create the inbox" test ! -e "$inbox"
snapshot="$(cd "$inst" && "$py" scripts/sink.py ensure --json)"
check "ensure creates the inbox" test -d "$inbox"
check "ensure reports the inbox" equals "$(json 'd["sink_path"]' <<<"$snapshot")" "$inbox"

# --- Sink: a real import, watched from outside ----------------------------------------------
for n in 1 2 3; do head -c 2048 /dev/urandom >"$inbox/IMG_000$n.jpg"; done
cp "$inbox/IMG_0001.jpg" "$inbox/IMG_0001-copy.jpg"
python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as export:
    export.writestr("WhatsApp Chat with Alex.txt", "12/03/2024, 09:15 - Alex: Hello\n")
    export.writestr("IMG-20240312-WA0001.jpg", b"\xff\xd8\xff\xe0 not really a photo")
' "$inbox/WhatsApp Chat - Alex.zip"
snapshot="$(status)"
check "dropped files wait as received jobs" equals \
  "$(json '[(j["kind"], j["phase"], j["status"], j["total_files"], j["eta_seconds"]) for j in d["jobs"]]' <<<"$snapshot")" \
  '[["photos", "received", "queued", 4, null], ["whatsapp", "received", "queued", 1, null]]'
check "job keys in order" equals "$(json 'list(d["jobs"][0])' <<<"$snapshot")" \
  '["name", "phase", "status", "kind", "processed_files", "total_files", "copied_files", "skipped_files", "eta_seconds", "error"]'
check "summary counts the waiting batch" equals \
  "$(json '[d["summary"][k] for k in ("batches", "remaining_files", "queued", "running", "eta_seconds")]' <<<"$snapshot")" \
  '[1, 5, 2, 0, null]'

# The worker is stepped with the hold-after switch, so every stop is seen however slowly
# this machine starts processes. Each row: remaining, queued, running, ingested, then per
# job phase, status, processed, copied, skipped.
expected_stops=(
  '[5, 1, 1, 0, [["copying", "running", 0, 0, 0], ["received", "queued", 0, 0, 0]]]'
  '[4, 1, 1, 1, [["copying", "running", 1, 1, 0], ["received", "queued", 0, 0, 0]]]'
  '[3, 1, 1, 1, [["copying", "running", 2, 1, 1], ["received", "queued", 0, 0, 0]]]'
  '[2, 1, 1, 2, [["copying", "running", 3, 2, 1], ["received", "queued", 0, 0, 0]]]'
  '[1, 1, 1, 3, [["indexing", "running", 4, 3, 1], ["received", "queued", 0, 0, 0]]]'
  '[1, 0, 1, 3, [["complete", "complete", 4, 3, 1], ["copying", "running", 0, 0, 0]]]'
  '[0, 0, 1, 4, [["complete", "complete", 4, 3, 1], ["ingesting", "running", 1, 1, 0]]]'
)
hold 0
mkdir -p "$inst/local/state"
(cd "$inst" && exec "$py" scripts/sink.py process --json >>"$inst/local/state/sink-worker.log" 2>&1) &
background=$!
etas=()
for n in "${!expected_stops[@]}"; do
  hold "$n"
  snapshot="$(wait_status 'd["worker_running"] and stop(d) == expected' "${expected_stops[$n]}")"
  check "stop $n: the worker runs and the queue reads as expected" test $? -eq 0
  etas+=("$(json 'd["summary"]["eta_seconds"]' <<<"$snapshot")")
done
check "eta_seconds is unknown before the first file" equals "${etas[0]}" null
check "eta_seconds is estimated after it" test "${etas[1]}" != null -a "${etas[3]}" != null
check "eta_seconds changes as files move" test "${etas[1]}" != "${etas[3]}"
switch_off hold-after
snapshot="$(wait_status 'not d["worker_running"] and all(j["status"] == "complete" for j in d["jobs"])')"
check "every job completes and the worker stops" test $? -eq 0
wait "$background"
check "the worker exits 0" test $? -eq 0
background=""
check "the duplicate is skipped, the rest copied" equals \
  "$(json '[(j["processed_files"], j["copied_files"], j["skipped_files"], j["eta_seconds"]) for j in d["jobs"]]' <<<"$snapshot")" \
  '[[4, 3, 1, 0], [1, 1, 0, 0]]'
check "summary after the import" equals \
  "$(json '[d["summary"][k] for k in ("batches", "ingested_files", "remaining_files", "queued", "running")]' <<<"$snapshot")" \
  '[1, 4, 0, 0, 0]'
check "the inbox is empty" test -z "$(ls -A "$inbox")"
check "the photos are in the archive" test -f "$inst/local/archive/files/IMG_0003.jpg"
check "the export is unpacked in the archive" \
  test -f "$inst/local/archive/exports/WhatsApp Chat - Alex/WhatsApp Chat with Alex.txt"
check "the worker removed its pid file" test ! -e "$inst/local/state/sink-worker.pid"
check "the worker's log holds its progress" contains "$(cat "$inst/local/state/sink-worker.log")" "4 of 4"
"$inst/bin/hollowmere" build >/dev/null
check "the journey page lists the archive" contains "$(cat "$site/journey/index.html")" "IMG_0003.jpg"

# --- Sink: failures --------------------------------------------------------------------------
export HOLLOWMERE_KIT_FILE_DELAY=0.02
echo "not an archive" >"$inbox/broken.zip"
(cd "$inst" && "$py" scripts/sink.py process --json >/dev/null 2>&1)
snapshot="$(status)"
check "an unreadable export fails its job, not the worker" equals \
  "$(json '[d["jobs"][-1]["status"], d["jobs"][-1]["phase"], d["jobs"][-1]["error"], d["worker_error"]]' <<<"$snapshot")" \
  '["failed", "failed", "broken.zip is not an export archive Hollowmere can read.", ""]'
check "the unreadable export is set aside" test -f "$inst/local/sink/rejected/broken.zip"

echo one >"$inbox/a.jpg"
echo two >"$inbox/b.jpg"
switch_on worker-fail
(cd "$inst" && "$py" scripts/sink.py process --json >/dev/null 2>&1)
check "worker-fail: the worker exits 1" test $? -eq 1
snapshot="$(status)"
message="Import stopped while copying a.jpg: simulated failure (worker-fail switch)."
check "worker-fail: worker_error says why" equals "$(json 'd["worker_error"]' <<<"$snapshot")" "$message"
check "worker-fail: the job failed after one file" equals \
  "$(json '[(j["status"], j["phase"], j["processed_files"], j["error"]) for j in d["jobs"] if j["name"].startswith("a.jpg")]' <<<"$snapshot")" \
  "[[\"failed\", \"failed\", 1, \"$message\"]]"
check "worker-fail: the file left behind waits again" equals \
  "$(json '[d["worker_running"], d["summary"]["queued"], d["jobs"][-1]["name"], d["jobs"][-1]["phase"]]' <<<"$snapshot")" \
  '[false, 1, "b.jpg", "received"]'
switch_off worker-fail
(cd "$inst" && "$py" scripts/sink.py process --json >/dev/null 2>&1)
snapshot="$(status)"
check "a good run clears worker_error" equals \
  "$(json '[d["worker_error"], d["summary"]["queued"], d["jobs"][-1]["status"]]' <<<"$snapshot")" '["", 0, "complete"]'

sleep 0 &
dead=$!
wait "$dead"
echo "$dead" >"$inst/local/state/sink-worker.pid"
check "a stale pid file is no running worker" equals "$(status | json 'd["worker_running"]')" false
echo three >"$inbox/c.jpg"
(cd "$inst" && "$py" scripts/sink.py process --json >/dev/null 2>&1)
check "a worker starts over a stale pid file" equals "$(status | json 'd["jobs"][-1]["status"]')" complete

for n in 1 2 3 4 5 6; do echo "slow $n" >"$inbox/slow$n.jpg"; done
hold 0
(cd "$inst" && exec "$py" scripts/sink.py process --json >/dev/null 2>&1) &
background=$!
wait_status 'd["worker_running"] and d["jobs"][-1]["status"] == "running"' >/dev/null
check "a held worker runs" test $? -eq 0
second="$( (cd "$inst" && "$py" scripts/sink.py process --json 2>&1 >/dev/null) )"
check "a second worker leaves the queue to the first" contains "$second" "already running"
hold 2
wait_status 'd["jobs"][-1]["processed_files"] == 2' >/dev/null
kill -KILL "$background"
wait "$background" 2>/dev/null
background=""
switch_off hold-after
snapshot="$(status)"
check "a killed worker: not running, its job waits again" equals \
  "$(json '[d["worker_running"], d["jobs"][-1]["status"], d["jobs"][-1]["processed_files"], d["summary"]["queued"]]' <<<"$snapshot")" \
  '[false, "queued", 2, 1]'
check "a killed worker: worker_error says it stopped" equals "$(json 'd["worker_error"]' <<<"$snapshot")" \
  "The import worker was stopped before it finished."
(cd "$inst" && "$py" scripts/sink.py process --json >/dev/null 2>&1)
check "the next worker resumes the killed worker's job" equals \
  "$(status | json '[d["jobs"][-1]["status"], d["jobs"][-1]["processed_files"]]')" '["complete", 6]'
check "all files of the killed worker's job reach the archive" \
  test "$(ls "$inst/local/archive/files" | grep -c '^slow[1-6]\.jpg$')" = 6
unset HOLLOWMERE_KIT_FILE_DELAY

# --- store apps ----------------------------------------------------------------------------
"$py" "$inst/scripts/modules.py" install whatsapp >/dev/null
check "modules.py installs whatsapp" test $? -eq 0 -a -f "$inst/local/modules/whatsapp.json"
error="$("$py" "$inst/scripts/modules.py" install nosuchapp 2>&1)"
check "an unknown slug fails" test $? -eq 1
check "an unknown slug says so" equals "$error" "There is no app called nosuchapp in this installation's store."
error="$("$py" "$inst/scripts/modules.py" install broken 2>&1)"
check "a broken manifest fails" test $? -eq 1
check "a broken manifest says so" contains "$error" "The manifest of broken is not valid JSON"
switch_on modules-fail takeout
error="$("$py" "$inst/scripts/modules.py" install takeout 2>&1)"
check "modules-fail=takeout fails takeout" equals "$error" "The store could not install takeout (modules-fail switch)."
"$py" "$inst/scripts/modules.py" install whatsapp >/dev/null
check "modules-fail=takeout leaves whatsapp alone" test $? -eq 0
switch_off modules-fail

# --- setup scripts -------------------------------------------------------------------------
home="$work/home"
mkdir -p "$home"
HOME="$home" bash "$inst/scripts/install_launch_agents.sh" >/dev/null
check "install_launch_agents.sh records the jobs" test $? -eq 0 -a -s "$inst/local/state/launch-agents.txt"
check "install_launch_agents.sh writes nothing in the home folder" test -z "$(ls -A "$home")"
switch_on launch-agents-fail
error="$(bash "$inst/scripts/install_launch_agents.sh" 2>&1)"
check "launch-agents-fail: exit 1 with a reason" test $? -eq 1 -a -n "$error"
switch_off launch-agents-fail
bash "$inst/hollowmere-private-sample/setup_private_structure.sh" "$home/hollowmere-private" >/dev/null
check "setup_private_structure.sh lays out the private folder" \
  test -d "$home/hollowmere-private/photos" -a -d "$home/hollowmere-private/messages"
switch_on private-structure-fail
error="$(bash "$inst/hollowmere-private-sample/setup_private_structure.sh" "$home/p2" 2>&1)"
check "private-structure-fail: exit 1 with a reason" test $? -eq 1 -a -n "$error"
switch_off private-structure-fail

# --- login script, read by bash from standard input as ssh would feed it ---------------------
authelia() { HOME="$home" bash -s -- "$@" <"$inst/scripts/setup_authelia.sh"; }
state="$home/.hollowmere-authelia"
output="$(authelia admin admin@example.org http://192.168.1.20/ "")"
check "login: exit 0" test $? -eq 0
check "login: ADMIN_USER line" contains "$output" $'\nADMIN_USER=admin\n'
check "login: a generated password" python3 -c '
import re, sys
assert re.search(r"^ADMIN_PASSWORD=[A-Za-z0-9]{16,}$", sys.argv[1], re.M)' "$output"
check "login: marked as configured on the server" test -f "$state/configured"
output="$(authelia admin admin@example.org http://192.168.1.20/ "")"
check "login: a second run prints ALREADY_CONFIGURED" contains "$output" ALREADY_CONFIGURED
rm -f "$state/configured"
output="$(authelia owner owner@example.org http://192.168.1.20/ "correct horse battery")"
check "login: a chosen password is reported" contains "$output" $'ADMIN_USER=owner\nADMIN_PASSWORD=correct horse battery'
rm -f "$state/configured"
touch "$state/only-user"
output="$(authelia owner owner@example.org http://192.168.1.20/ "")"
check "login: only-user prints no password line" \
  test "$(grep -c '^ADMIN_USER=owner$' <<<"$output")" = 1 -a "$(grep -c '^ADMIN_PASSWORD=' <<<"$output")" = 0
rm -f "$state/configured" "$state/only-user"
echo "Docker is not installed on this server." >"$state/fail"
error="$(authelia owner owner@example.org http://192.168.1.20/ "" 2>&1 >/dev/null)"
check "login: fail exits 1" test $? -eq 1
check "login: fail gives its reason" equals "$error" "Docker is not installed on this server."
rm -f "$state/fail"
echo 1024 >"$state/huge-output"
output="$(authelia owner owner@example.org http://192.168.1.20/ "" 2>/dev/null)"
check "login: huge-output prints over 1 MiB before the lines" \
  test "${#output}" -gt 1048576 -a "$(grep -c '^ADMIN_USER=owner$' <<<"$output")" = 1
rm -f "$state/huge-output" "$state/configured"
authelia owner 2>/dev/null
check "login: missing values are refused" test $? -eq 2

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
