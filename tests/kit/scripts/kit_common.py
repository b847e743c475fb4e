"""Helpers shared by the reference kit's Python tools: where the installation is, the test
switches, whole-file JSON writes that readers never see half done, and the archive database."""

import json
import os
import sqlite3
import sys
import tempfile
import time
from pathlib import Path


def install_root():
    # The tools are started with full paths and no particular working folder, so the
    # installation is found from the tool's own location (without resolving links, so a
    # linked tool still works on the installation that holds the link).
    return Path(os.path.abspath(__file__)).parent.parent


def switch(root, name):
    """The text of a test switch ('' when it is on without a value), or None when it is off.

    A switch is on when the file config/kit/{name} exists in the installation (its trimmed
    content is the value), or else when HOLLOWMERE_KIT_{NAME} is set and not blank."""
    marker = root / "config" / "kit" / name
    if marker.is_file():
        return marker.read_text(encoding="utf-8", errors="replace").strip()
    value = os.environ.get("HOLLOWMERE_KIT_" + name.upper().replace("-", "_"), "").strip()
    return value if value else None


def step_gate(root, tool):
    """Holds the tool at the step-gate switch, if on: its value is a folder, and the tool says on
    both outputs that it is working, then waits until a file named after it appears there (600 s
    at most), so a test can watch a setup step while it runs."""
    gate = switch(root, "step-gate")
    if not gate:
        return
    print("%s: working" % tool, flush=True)
    sys.stderr.write("%s: still working\n" % tool)
    sys.stderr.flush()
    deadline = time.monotonic() + 600
    while not (Path(gate) / tool).exists() and time.monotonic() < deadline:
        time.sleep(0.05)


def write_json_atomically(path, document):
    # Status readers run while the worker writes, so a reader must see either the old or
    # the new document: write a temporary file beside the target and rename it over.
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, temp = tempfile.mkstemp(prefix="." + path.name + ".", dir=str(path.parent))
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            json.dump(document, out, indent=2)
            out.write("\n")
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS archive_files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    kind TEXT NOT NULL,
    job INTEGER NOT NULL,
    indexed INTEGER NOT NULL DEFAULT 0,
    imported_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS archive_files_sha256 ON archive_files (sha256);
"""


def database_path(root):
    return root / "local" / "db" / "hollowmere.sqlite"


def open_database(root):
    path = database_path(root)
    path.parent.mkdir(parents=True, exist_ok=True)
    db = sqlite3.connect(str(path), timeout=10)
    db.executescript(SCHEMA)
    db.execute("INSERT OR IGNORE INTO meta (key, value) VALUES ('schema', '1')")
    db.commit()
    return db
