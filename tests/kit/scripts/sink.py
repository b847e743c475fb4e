"""The Sink: an inbox folder whose files the import worker moves into the archive.

    sink.py status --json    print the Sink snapshot
    sink.py ensure --json    create the inbox, then print the snapshot
    sink.py process --json   work the queue in the foreground until the inbox is empty

Files found in the inbox are grouped into jobs: all loose files of one pass form one `photos`
job, every export archive (.zip, .tar, .tar.gz, .tgz) a job of its own. A job moves through
the phases received -> copying -> indexing (photos) or ingesting (exports) -> complete, or
ends in failed. Only the worker writes the state file; status readers see whole documents.
"""

import argparse
import fcntl
import hashlib
import json
import os
import shutil
import signal
import sys
import tarfile
import time
import zipfile

from kit_common import install_root, open_database, switch, write_json_atomically

EXPORT_SUFFIXES = (".zip", ".tar", ".tar.gz", ".tgz")
ACTIVE = ("queued", "running")
# Finished jobs shown besides the active ones, newest last.
FINISHED_SHOWN = 20
DEFAULT_FILE_DELAY = 0.3
# A held worker gives up after this long, so a forgotten hold-after switch cannot keep a
# worker alive for ever.
LONGEST_HOLD = 600


class Paths:
    def __init__(self, root):
        self.root = root
        self.inbox = root / "local" / "sink" / "inbox"
        self.archive = root / "local" / "archive"
        self.state_dir = root / "local" / "state"
        self.state = self.state_dir / "sink-state.json"
        self.pid = self.state_dir / "sink-worker.pid"
        self.lock = self.state_dir / "sink-worker.lock"
        self.error = self.state_dir / "sink-worker.error"


class WorkerFailure(Exception):
    pass


def display(text):
    # File names need not be UTF-8; the snapshot must be, so odd bytes become U+FFFD.
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


# --- the inbox ----------------------------------------------------------------------------


def is_ignored(name):
    # Finder's folder and resource-fork files are not material to import.
    return name == ".DS_Store" or name.startswith("._")


def inbox_files(paths):
    """Relative paths of the files waiting in the inbox, sorted."""
    found = []
    for folder, dirs, files in os.walk(str(paths.inbox)):
        dirs.sort()
        for name in files:
            full = os.path.join(folder, name)
            if is_ignored(name) or os.path.islink(full) or not os.path.isfile(full):
                continue
            found.append(os.path.relpath(full, str(paths.inbox)))
    return sorted(found)


def is_export(name):
    return name.lower().endswith(EXPORT_SUFFIXES)


def export_kind(name):
    lowered = name.lower()
    for kind in ("whatsapp", "takeout"):
        if kind in lowered:
            return kind
    return "export"


def group_into_jobs(files):
    """(kind, name, files) for each job the given inbox files make."""
    loose = [f for f in files if not is_export(f)]
    groups = []
    if loose:
        first = os.path.basename(loose[0])
        more = len(loose) - 1
        name = first if more == 0 else "%s and %d more file%s" % (first, more, "" if more == 1 else "s")
        groups.append(("photos", display(name), loose))
    for export in (f for f in files if is_export(f)):
        name = os.path.basename(export)
        groups.append((export_kind(name), display(name), [export]))
    return groups


# --- state --------------------------------------------------------------------------------


def empty_state():
    return {"batches": 0, "ingested_files": 0, "seconds_per_file": None, "next_job": 1, "jobs": []}


def load_state(paths):
    try:
        text = paths.state.read_text(encoding="utf-8")
    except FileNotFoundError:
        return empty_state()
    try:
        state = json.loads(text)
    except ValueError as error:
        raise WorkerFailure("The Sink state file %s is damaged: %s" % (paths.state, error))
    return state


def save_state(paths, state):
    write_json_atomically(paths.state, state)


def unclaimed_files(paths, state):
    """Inbox files that no queued or running job has taken on yet."""
    claimed = set()
    for job in state["jobs"]:
        if job["status"] in ACTIVE:
            claimed.update(job["files"][job["processed_files"]:])
    return [f for f in inbox_files(paths) if f not in claimed]


# --- the worker's pid file ----------------------------------------------------------------


def is_sink_worker(pid):
    """Whether pid is a live Sink worker; a dead, zombie or recycled pid is not."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    proc = "/proc/%d" % pid
    if os.path.isdir("/proc/self"):
        try:
            with open(proc + "/stat", "rb") as stat:
                if stat.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    return False
            with open(proc + "/cmdline", "rb") as cmdline:
                return b"sink.py" in cmdline.read()
        except (OSError, IndexError):
            return False
    return True


def running_worker(paths):
    """The pid of the running worker, or None (a stale pid file counts as none)."""
    try:
        pid = int(paths.pid.read_text(encoding="utf-8").strip())
    except (OSError, ValueError):
        return None
    return pid if pid > 0 and is_sink_worker(pid) else None


def claim_worker(paths):
    """Records this process as the worker; gives the other worker's pid when one runs."""
    paths.state_dir.mkdir(parents=True, exist_ok=True)
    # The lock only covers the check and the write, so status readers never wait on it and
    # two workers started at once cannot both find the pid file free (or stale).
    with open(str(paths.lock), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        other = running_worker(paths)
        if other is not None and other != os.getpid():
            return other
        write_json_atomically(paths.pid, os.getpid())
        return None


def release_worker(paths):
    if running_worker(paths) == os.getpid():
        paths.pid.unlink()


# --- the snapshot -------------------------------------------------------------------------


def job_eta(job, status, worker_running, seconds_per_file):
    if status == "complete":
        return 0
    if status == "failed" or not worker_running or seconds_per_file is None:
        return None
    # One step per file still to move, and one for indexing or ingesting.
    steps = job["total_files"] - job["processed_files"] + 1
    return round(steps * seconds_per_file, 2)


def shown_job(job, worker_running, seconds_per_file):
    status = job["status"]
    if status == "running" and not worker_running:
        # The worker died mid-job; the next worker resumes it.
        status = "queued"
    return {
        "name": job["name"],
        "phase": job["phase"],
        "status": status,
        "kind": job["kind"],
        "processed_files": job["processed_files"],
        "total_files": job["total_files"],
        "copied_files": job["copied_files"],
        "skipped_files": job["skipped_files"],
        "eta_seconds": job_eta(job, status, worker_running, seconds_per_file),
        "error": job["error"],
    }


def pending_job(kind, name, files):
    return {
        "name": name, "phase": "received", "status": "queued", "kind": kind,
        "processed_files": 0, "total_files": len(files), "copied_files": 0,
        "skipped_files": 0, "error": "",
    }


def snapshot(paths):
    state = load_state(paths)
    worker_running = running_worker(paths) is not None
    spf = state["seconds_per_file"]
    pending = group_into_jobs(unclaimed_files(paths, state))

    stored = state["jobs"]
    first_finished_shown = len(stored) - FINISHED_SHOWN
    jobs = [
        shown_job(job, worker_running, spf)
        for index, job in enumerate(stored)
        if job["status"] in ACTIVE or index >= first_finished_shown
    ]
    jobs += [shown_job(pending_job(*group), worker_running, spf) for group in pending]

    active = [job for job in jobs if job["status"] in ACTIVE]
    remaining = sum(job["total_files"] - job["processed_files"] for job in active)
    etas = [job["eta_seconds"] for job in active]
    try:
        error = paths.error.read_text(encoding="utf-8").strip()
    except OSError:
        error = ""
    if not error and not worker_running and any(job["status"] == "running" for job in stored):
        # A worker that was killed outright could not say why it stopped; its unfinished job says it did.
        error = "The import worker was stopped before it finished."
    return {
        "sink_path": display(str(paths.inbox)),
        "summary": {
            "batches": state["batches"] + (1 if pending else 0),
            "ingested_files": state["ingested_files"],
            "remaining_files": remaining,
            "eta_seconds": None if None in etas else round(sum(etas), 2),
            "queued": sum(1 for job in active if job["status"] == "queued"),
            "running": sum(1 for job in active if job["status"] == "running"),
        },
        "jobs": jobs,
        "worker_running": worker_running,
        "worker_error": error,
    }


# --- the worker ---------------------------------------------------------------------------


def file_delay(root):
    value = switch(root, "file-delay")
    try:
        return max(0.0, float(value)) if value is not None else DEFAULT_FILE_DELAY
    except ValueError:
        return DEFAULT_FILE_DELAY


def sha256_of(path):
    digest = hashlib.sha256()
    with open(str(path), "rb") as source:
        for block in iter(lambda: source.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def free_path(folder, name):
    target = folder / name
    stem, dot, suffix = name.rpartition(".")
    if not stem:
        stem, dot, suffix = name, "", ""
    number = 2
    while os.path.lexists(str(target)):
        target = folder / ("%s-%d%s%s" % (stem, number, dot, suffix))
        number += 1
    return target


def strip_export_suffix(name):
    for suffix in sorted(EXPORT_SUFFIXES, key=len, reverse=True):
        if name.lower().endswith(suffix):
            return name[: -len(suffix)] or "export"
    return name


def log(message):
    sys.stderr.write("sink: %s\n" % message)
    sys.stderr.flush()


class Worker:
    def __init__(self, paths):
        self.paths = paths
        self.delay = file_delay(paths.root)
        self.state = load_state(paths)
        self.db = open_database(paths.root)
        self.job = None
        self.steps = 0

    def save(self):
        save_state(self.paths, self.state)

    def run(self):
        while True:
            active = [job for job in self.state["jobs"] if job["status"] in ACTIVE]
            if active:
                self.job = active[0]
                self.work_job()
                self.job = None
                continue
            groups = group_into_jobs(unclaimed_files(self.paths, self.state))
            if not groups:
                return
            self.state["batches"] += 1
            for kind, name, files in groups:
                job = pending_job(kind, name, files)
                job.update({"id": self.state["next_job"], "batch": self.state["batches"], "files": files})
                self.state["next_job"] += 1
                self.state["jobs"].append(job)
            log("batch %d: %d job(s)" % (self.state["batches"], len(groups)))
            self.save()

    def work_job(self):
        job = self.job
        job["status"] = "running"
        if job["phase"] == "received":
            job["phase"] = "copying"
        self.save()
        folder = "files" if job["kind"] == "photos" else "exports"
        while job["processed_files"] < job["total_files"]:
            self.import_file(job["files"][job["processed_files"]], self.paths.archive / folder)
        if job["kind"] == "photos":
            self.finish_step("indexing", self.index_job)
        else:
            self.finish_step("ingesting", self.ingest_export)

    def hold(self):
        """Waits while the hold-after switch asks to stop before this step.

        Tests use it to look at the queue at a known point: with hold-after N the worker
        stays running, its state saved, before its (N+1)-th step (one file, or a job's
        indexing or ingesting) until the switch is removed or raised."""
        since = time.monotonic()
        while True:
            value = switch(self.paths.root, "hold-after")
            if value is None:
                break
            try:
                limit = int(value)
            except ValueError:
                # A file caught while it is being rewritten holds rather than lets go.
                limit = self.steps
            if self.steps < limit:
                break
            if time.monotonic() - since > LONGEST_HOLD:
                raise WorkerFailure("The import worker was held for too long (hold-after switch).")
            time.sleep(0.05)
        self.steps += 1

    def import_file(self, relative, folder):
        job = self.job
        self.hold()
        started = time.monotonic()
        time.sleep(self.delay)
        source = self.paths.inbox / relative
        if source.is_file() and not source.is_symlink():
            digest = sha256_of(source)
            known = self.db.execute("SELECT 1 FROM archive_files WHERE sha256 = ?", (digest,)).fetchone()
            if known:
                # The archive holds these bytes already; the copy in the inbox is redundant.
                source.unlink()
                job["skipped_files"] += 1
            else:
                folder.mkdir(parents=True, exist_ok=True)
                target = free_path(folder, source.name)
                size = source.stat().st_size
                shutil.move(str(source), str(target))
                self.db.execute(
                    "INSERT INTO archive_files (path, sha256, size, kind, job) VALUES (?, ?, ?, ?, ?)",
                    (str(target.relative_to(self.paths.root)), digest, size, job["kind"], job["id"]),
                )
                self.db.commit()
                job["copied_files"] += 1
                job["stored"] = str(target)
                self.state["ingested_files"] += 1
        job["processed_files"] += 1
        self.measure(time.monotonic() - started)
        self.save()
        log("%s: %d of %d" % (job["name"], job["processed_files"], job["total_files"]))
        if switch(self.paths.root, "worker-fail") is not None:
            raise WorkerFailure(
                "Import stopped while copying %s: simulated failure (worker-fail switch)." % display(relative)
            )

    def measure(self, seconds):
        previous = self.state["seconds_per_file"]
        self.state["seconds_per_file"] = round(seconds if previous is None else 0.5 * previous + 0.5 * seconds, 3)

    def finish_step(self, phase, step):
        job = self.job
        job["phase"] = phase
        self.save()
        self.hold()
        time.sleep(self.delay)
        problem = step(job)
        if problem:
            job.update({"status": "failed", "phase": "failed", "error": problem})
            log(problem)
            self.reject(job)
        else:
            job.update({"status": "complete", "phase": "complete"})
        self.save()

    def index_job(self, job):
        self.db.execute("UPDATE archive_files SET indexed = 1 WHERE job = ?", (job["id"],))
        self.db.commit()
        return None

    def ingest_export(self, job):
        if job["copied_files"] == 0:
            return None
        archive = job["stored"]
        target = free_path(self.paths.archive / "exports", strip_export_suffix(os.path.basename(archive)))
        try:
            if zipfile.is_zipfile(archive):
                with zipfile.ZipFile(archive) as export:
                    export.extractall(str(target))
            elif tarfile.is_tarfile(archive):
                with tarfile.open(archive) as export:
                    if hasattr(tarfile, "data_filter"):
                        export.extractall(str(target), filter="data")
                    else:
                        for member in export.getmembers():
                            if member.name.startswith("/") or ".." in member.name.split("/"):
                                raise tarfile.TarError("unsafe member %s" % member.name)
                        export.extractall(str(target))
            else:
                return "%s is not an export archive Hollowmere can read." % job["name"]
        except (OSError, zipfile.BadZipFile, tarfile.TarError) as error:
            return "Could not unpack %s: %s" % (job["name"], error)
        self.db.execute("UPDATE archive_files SET indexed = 1 WHERE job = ?", (job["id"],))
        self.db.commit()
        return None

    def reject(self, job):
        # An export that cannot be read is not part of the archive: it is set aside where the
        # user can find it, and no longer counted as ingested.
        if job["copied_files"] == 0:
            return
        rejected = self.paths.root / "local" / "sink" / "rejected"
        rejected.mkdir(parents=True, exist_ok=True)
        shutil.move(job["stored"], str(free_path(rejected, os.path.basename(job["stored"]))))
        self.db.execute("DELETE FROM archive_files WHERE job = ?", (job["id"],))
        self.db.commit()
        job["copied_files"] -= 1
        self.state["ingested_files"] -= 1

    def fail(self, message):
        if self.job is not None:
            self.job.update({"status": "failed", "phase": "failed", "error": message})
            self.save()


def stop_on_signal(number, frame):
    raise WorkerFailure("The import worker was stopped before it finished.")


def process(paths):
    other = claim_worker(paths)
    if other is not None:
        log("an import worker is already running (pid %d)" % other)
        return 0
    worker = None
    try:
        signal.signal(signal.SIGTERM, stop_on_signal)
        # worker_error says why the last worker stopped; a worker that runs has not stopped.
        try:
            paths.error.unlink()
        except FileNotFoundError:
            pass
        worker = Worker(paths)
        worker.run()
        return 0
    except Exception as error:
        # Whatever stops the worker is what the import monitor has to show.
        message = str(error) or error.__class__.__name__
        if worker is not None:
            worker.fail(message)
        paths.error.write_text(message + "\n", encoding="utf-8")
        log(message)
        return 1
    finally:
        release_worker(paths)


# --- command line -------------------------------------------------------------------------


def print_snapshot(paths, as_json):
    document = snapshot(paths)
    if as_json:
        text = json.dumps(document, indent=2, ensure_ascii=False) + "\n"
    else:
        summary = document["summary"]
        text = "Sink: %s\n%d batches, %d ingested, %d remaining, worker %s\n" % (
            document["sink_path"], summary["batches"], summary["ingested_files"],
            summary["remaining_files"], "running" if document["worker_running"] else "idle",
        )
    sys.stdout.buffer.write(text.encode("utf-8"))
    sys.stdout.flush()


def main(argv):
    parser = argparse.ArgumentParser(prog="sink.py", description="Hollowmere Sink")
    parser.add_argument("command", choices=["status", "ensure", "process"])
    parser.add_argument("--json", action="store_true", help="print the snapshot as JSON")
    arguments = parser.parse_args(argv)
    paths = Paths(install_root())
    try:
        if arguments.command == "ensure":
            paths.inbox.mkdir(parents=True, exist_ok=True)
        elif arguments.command == "process":
            status = process(paths)
            if status != 0:
                return status
        print_snapshot(paths, arguments.json)
        return 0
    except (WorkerFailure, OSError) as error:
        sys.stderr.write("%s\n" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
