#!/usr/bin/env python3
"""Turns the benchmarks' sample lines into the table of docs/benchmarks.md.

Every benchmark prints one line per measurement, "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value". Each
argument is one series of the benchmarks: a folder of their outputs (or one output file). This script takes
each figure's median in every series, reports the median of those medians with the series' spread and the
ratio ours ÷ peer, and writes the Markdown page: the machine, the date, the table, the goals missed and by how
much, the reading of the misses (bench/reading.md, written by hand after a run), and how to measure each line
with public tools.

A goal counts as met only when two readings agree: the ratio of the median of medians, and the ratio of the
best rounds of all series (the fastest, or the most requests a second). Noise on a shared machine only ever
adds time, so the best rounds show what each side can do; when the two readings disagree, the run cannot
tell, and the line says so instead of giving a verdict that the next run may flip.

    bench/report.py --output docs/benchmarks.md build/bench/results/run-*
"""
import argparse
import datetime
import os
import re
import platform
import statistics
import subprocess
import sys
from collections import defaultdict

# One row: figure, our subject, peer subject, what it measures, goal (a bound on the ratio and whether it is
# an upper bound, or None for a reference), and whether more is better.
LAUNCH = [
    ("first_paint", "ours", "floor", "launch → first paint", (1.0, "≤"), False),
    ("first_paint", "ours", "chromium", "launch → first paint", None, False),
    ("welcome", "ours", "floor", "launch → welcome screen fully shown", (1.05, "≤"), False),
    ("welcome", "ours", "chromium", "launch → welcome screen fully shown", None, False),
    ("pss", "ours", "floor", "PSS of the process tree, welcome shown", (1.02, "≤"), False),
    ("pss", "ours", "chromium", "PSS of the process tree, welcome shown", None, False),
    ("pss", "floor", "chromium", "PSS: the floor itself against chromium", None, False),
]
BRIDGE = [("bridge", "ours", "floor", "bridge round trip (1,000 sequential `invoke('host_os')`), per call",
           (1.15, "≤"), False)]
SERVER = []
for asset, label in (("css", "10 KB asset"), ("home", "home page")):
    for connections in (1, 8):
        what = f"{label}, {connections} connection{'s' if connections > 1 else ''}"
        goal = (1.0, "≥") if connections == 1 else None
        SERVER += [
            (f"server_{asset}_c{connections}_rps", "ours", "nginx", f"requests/s, {what}, `Connection: close`", goal,
             True),
            (f"server_{asset}_c{connections}_p99", "ours", "nginx", f"p99 latency, {what}, `Connection: close`",
             (1.0, "≤"), False),
            (f"server_{asset}_c{connections}_rps", "ours", "nginx-keepalive",
             f"requests/s, {what} (nginx with keep-alive)", None, True),
            (f"server_{asset}_c{connections}_rps", "ours", "python", f"requests/s, {what} (`python3 -m http.server`)",
             None, True),
        ]
PAGE = [
    ("page_load", "ours", "nginx", "cold load of the demo home page, headless Chromium", (1.0, "≤"), False),
    ("page_load", "ours", "python", "cold load of the demo home page, headless Chromium", None, False),
]
STAGE = []
for size, label in (("large", "1 GiB"), ("medium", "64 MiB"), ("small", "2,000 × 4 KB")):
    STAGE += [
        (f"stage_{size}", "copy", "cp", f"staging {label}: the copy alone", (1.05, "≤"), False),
        (f"stage_{size}", "command", "cp", f"staging {label}: the whole `stage_sink_files`", None, False),
        (f"stage_{size}", "script", "command", f"staging {label}: the Sink script's share of the command", None,
         False),
    ]
URL = [("url", "ours", "node", "`valid_url` per parse", (0.3, "≤"), False)]
CARD_IMPORT = [
    ("card_import_5000", "ours", "cp", "card import, 5,000 × 100 KB, to the disk", (2.5, "≤"), False),
    ("card_import_10000", "ours", "cp", "card import, 10,000 × 100 KB, to the disk", None, False),
    ("card_import_scale", "larger", "smaller", "card import: 10,000 files against 5,000, ours", (2.2, "≤"), False),
]

GROUPS = [
    ("Launch and memory", LAUNCH,
     "Under Xvfb (1600×1000×24, no window manager) with a private D-Bus session; each launch with fresh home, "
     "configuration and cache folders, `NO_AT_BRIDGE=1`; ours, the floor and chromium take turns. "
     "First paint: the page's background colour appears near the bottom of the window's middle column of "
     "pixels (read with `XGetImage` every 3 ms); Mesa's shader cache and the session's runtime folder "
     "(`XDG_RUNTIME_DIR`, as in one login session) are shared between launches and filled by one "
     "uncounted launch of each program first. Welcome fully shown: that column shows the welcome callout's "
     "own fill (`#eef1ff`, unblended only once the screen is opaque) and then stays unchanged for 150 ms; the "
     "time is the poll that first saw it so. PSS: the sum of `Pss:` in `/proc/PID/smaps_rollup` over the "
     "program and all its descendants, 5 s after the welcome screen was shown.",
     "`xvfb-run -a -s \"-screen 0 1600x1000x24\" dbus-run-session -- build/bench/bench/launch_bench --ours "
     "build/bench/hollowmere-desktop --floor build/bench/bench/floor_window --chromium chromium`. By hand: "
     "start the program, poll `import -window root -crop 1x1+590+815 txt:-` (ImageMagick) until it prints "
     "`#F5F7FB`, and `xwd`/`import` the middle column until `#EEF1FF` shows; `chromium --app=file://…/index.html "
     "--user-data-dir=$(mktemp -d) --no-first-run --test-type --window-size=1180,820` for the peer; memory: "
     "`for p in $(pstree -p PID | grep -o '([0-9]*)' | tr -d '()'); do grep Pss: /proc/$p/smaps_rollup; done`."),
    ("Bridge", BRIDGE,
     "In the page, after 50 calls of warm-up: `for (…1000) await window.__HOLLOWMERE__.invoke('host_os')`, timed "
     "with `performance.now()`; the floor's stand-in `invoke` is `window.webkit.messageHandlers.floor."
     "postMessage(command)`, answered at once on the main thread. Both windows are driven through "
     "WebKitWebDriver on their own Xvfb, rounds alternate.",
     "`HOLLOWMERE_DESKTOP=build/bench/hollowmere-desktop HOLLOWMERE_FLOOR=build/bench/bench/floor_window node "
     "bench/bridge_bench.mjs`; by hand, the same loop in Web Inspector's console of each window "
     "(`WEBKIT_INSPECTOR_SERVER`)."),
    ("Demo server", SERVER,
     "wrk, one thread, 3 s per run, `--latency`; the demo server started through `hollowmere-invoke` "
     "(`start_demo`), nginx 1.22 (Debian) started as its own instance with `-p`/`-c` on a temporary folder, "
     "serving the same folder (`worker_processes auto`, `sendfile on`, `tcp_nopush on`, no access log), "
     "`python3 -m http.server`. Subjects take turns within every round.",
     "`wrk -t1 -c1 -d3s --latency -H 'Connection: close' http://127.0.0.1:PORT/assets/demo.css` (and `-c8`, "
     "and `/` for the home page; without `-H` for keep-alive); `bench/server_bench --invoke "
     "build/bench/hollowmere-invoke` starts all three servers and runs them in turn."),
    ("Demo page load", PAGE,
     "Headless Chromium (Debian's, via playwright-core), a new browser context for every load (nothing cached), "
     "`loadEventEnd − startTime` of the navigation entry; the three servers take turns.",
     "`node bench/page_load_bench.mjs --ours URL --nginx URL --python URL`, or in any Chromium: DevTools → "
     "Network → Disable cache, reload, read Load."),
    ("Staging", STAGE,
     "Each timing from a `sync` until the copies are done, in the page cache, as the command's caller waits; "
     "before each timing (not counted) every target folder is emptied, so each copy goes into an empty "
     "folder on ext4 "
     "(no reflinks, so `cp --reflink=auto` copies with `copy_file_range`); the copy alone calls "
     "`sink::copy_new_file` file after file; the whole command is `sink::stage_sink_files` into a kit "
     "installation's Sink (its Sink script's `ensure`, the copies, `status`); the Sink script's share is "
     "`ensure` + `status` run alone. cp copies all files in one run; order alternates between rounds.",
     "`sync; time cp --reflink=auto -- FILES… EMPTY-FOLDER/`; "
     "`build/bench/bench/stage_bench --kit tests/kit` for ours."),
    ("Card import", CARD_IMPORT,
     "A folder standing in for a card (`DCIM/100CANON`, photos of 100 KB with bytes of their own, a second "
     "apart) imported the way an inserted card is: `scan_volume`, `read_ledger`, `new_files`, `import_files` "
     "into an empty Sink folder with a fresh ledger (a journal record per verified file, folded into the "
     "ledger's file at the end), then `sync`; against `cp -r` of the folder, then `sync`. Each timing starts "
     "from empty targets after an uncounted `sync`; order alternates between rounds.",
     "`sync; time sh -c 'cp -r -- CARD TARGET && sync'`; `build/bench/bench/card_import_bench` for ours."),
    ("URL parsing", URL,
     "`settings::valid_url` over the 20 inputs of `bench/url_inputs.txt` (valid and invalid addresses as typed) "
     "against node 20's `new URL(text.trim())` with the same protocol check and `href`, each timed in its own "
     "process after a warm-up, rounds alternating.",
     "`node bench/url_bench.mjs bench/url_inputs.txt 20000` prints node's nanoseconds per parse; "
     "`build/bench/bench/url_bench --inputs bench/url_inputs.txt` ours."),
]


def read_samples(files):
    samples = defaultdict(list)
    units = {}
    for name in files:
        with open(name, encoding="utf-8") as lines:
            for line in lines:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 5 and fields[0] == "sample":
                    _, figure, subject, unit, value = fields
                    samples[(figure, subject)].append(float(value))
                    units[figure] = unit
    return samples, units


def read_series(arguments):
    """One dictionary of samples for each series given, in their natural order (run-2 before run-10)."""
    def natural(name):
        return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]

    series, units = [], {}
    for argument in sorted(arguments, key=natural):
        files = sorted(os.path.join(argument, name) for name in os.listdir(argument)
                       if name.endswith(".txt")) if os.path.isdir(argument) else [argument]
        samples, found = read_samples(files)
        series.append(samples)
        units.update(found)
    return series, units


def figure_text(value, digits):
    return f"{value:,.{digits}f}"


def digits_for(values, unit):
    if unit == "requests/s":
        return 0
    return 3 if unit in ("ms",) and max(values) < 10 else 1


def summary(medians, everything, unit):
    """The median of the series' medians, then the series' spread and the rounds' spread."""
    digits = digits_for(everything, unit)
    shown = f"{figure_text(statistics.median(medians), digits)} {unit}"
    if len(medians) > 1:
        shown += f" (series {figure_text(min(medians), digits)}–{figure_text(max(medians), digits)})"
    shown += f", rounds {figure_text(min(everything), digits)}–{figure_text(max(everything), digits)}"
    return shown


def holds(ratio, goal):
    bound, direction = goal
    return ratio <= bound if direction == "≤" else ratio >= bound


def command_output(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo", encoding="utf-8")
                if line.startswith("model name")), platform.processor())
    memory = next((int(line.split()[1]) for line in open("/proc/meminfo", encoding="utf-8")
                   if line.startswith("MemTotal:")), 0)
    with open("/etc/debian_version", encoding="utf-8") as version:
        debian = version.read().strip()
    packages = []
    for package in ("libwebkit2gtk-4.1-0", "nginx", "chromium", "wrk", "nodejs", "python3", "coreutils"):
        version = command_output("dpkg-query", "-W", "-f=${Version}", package)
        packages.append(f"{package} {version or 'not installed'}")
    commit = command_output("git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short", "HEAD")
    return [
        f"- CPU: {cpu}, {os.cpu_count()} cores (shared with other work on this machine)",
        f"- RAM: {memory / 1024 / 1024:.1f} GiB",
        f"- Debian {debian}, kernel {platform.release()}",
        f"- Packages: {', '.join(packages)}",
        f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}",
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", help="the Markdown page to write")
    parser.add_argument("--reading", help="hand-written reading of the misses, included as it is")
    parser.add_argument("files", nargs="+", help="one folder of outputs (or one output file) per series")
    arguments = parser.parse_args()
    series, units = read_series(arguments.files)

    page = ["# Benchmarks", "",
            f"Written by `bench/run` (release build, every benchmark, ours and each peer taking turns) from "
            f"{len(series)} series of the benchmarks. Each figure is the median of the series' medians, with the "
            "spread of the series' medians and of all rounds; the ratio is ours ÷ peer of those medians, and "
            "the best ratio that of the best rounds (fastest, or most requests a second). A goal is met only "
            "when both ratios meet it, missed when both miss it, and otherwise undecided by this run.", "",
            "## Machine", ""] + machine() + [""]
    missed = []
    for title, rows, method, reproduce in GROUPS:
        present = [row for row in rows
                   if all((row[0], row[1]) in samples and (row[0], row[2]) in samples for samples in series)]
        if not present:
            continue
        page += [f"## {title}", "", method, "",
                 "| Figure | Ours | Peer | Peer's figure | Ratio | Each series | Best ratio | Goal |",
                 "|---|---|---|---|---|---|---|---|"]
        for figure, ours, peer, what, goal, more_is_better in present:
            unit = units[figure]
            ours_medians = [statistics.median(samples[(figure, ours)]) for samples in series]
            peer_medians = [statistics.median(samples[(figure, peer)]) for samples in series]
            ours_all = [value for samples in series for value in samples[(figure, ours)]]
            peer_all = [value for samples in series for value in samples[(figure, peer)]]
            ratio = statistics.median(ours_medians) / statistics.median(peer_medians)
            each = [mine / theirs for mine, theirs in zip(ours_medians, peer_medians)]
            best = max if more_is_better else min
            best_ratio = best(ours_all) / best(peer_all)
            verdict = "reference"
            if goal:
                bound, direction = goal
                on_median, on_best = holds(ratio, goal), holds(best_ratio, goal)
                state = "met" if on_median and on_best else "**missed**" if not on_median and not on_best \
                    else "**undecided**"
                verdict = f"{direction} {bound:g}: {state}"
                if state != "met":
                    missed.append(f"- {what} against {peer}: {ratio:.2f} × (best rounds {best_ratio:.2f} ×) where the "
                                  f"goal is {direction} {bound:g} ({abs(ratio / bound - 1) * 100:.0f} % "
                                  f"{'over' if (ratio > bound) else 'under'} on the median; {state.strip('*')})")
            subject = {"copy": "copy alone", "command": "whole command", "script": "Sink script"}.get(ours, ours)
            each_text = ", ".join(f"{value:.2f}" for value in each)
            page.append(f"| {what} | {subject}: {summary(ours_medians, ours_all, unit)} | {peer} | "
                        f"{summary(peer_medians, peer_all, unit)} | {ratio:.2f} | {each_text} | {best_ratio:.2f} | "
                        f"{verdict} |")
            print(f"{what:<75} {subject:>13}  {peer:>15}  ratio {ratio:6.2f}  series {each_text:<20} "
                  f"best {best_ratio:6.2f}  {verdict}")
        page += ["", f"To measure it yourself: {reproduce}", ""]
    page += ["## Goals missed", ""] + (missed or ["None."]) + [""]
    if arguments.reading and os.path.exists(arguments.reading):
        with open(arguments.reading, encoding="utf-8") as reading:
            page += [reading.read().rstrip(), ""]
    if arguments.output:
        with open(arguments.output, "w", encoding="utf-8") as output:
            output.write("\n".join(page))
        print(f"Wrote {arguments.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
