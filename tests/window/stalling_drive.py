#!/usr/bin/env python3
"""A drive that is slow to list its top folder, as a phone or a stalled network share is.

Mounts a FUSE file system at argv[1] (further arguments go to FUSE; "-f" keeps it in the foreground) whose top
folder holds one empty camera folder, DCIM. Answers "ready" once mounted. Every listing of the top folder
answers "held" and waits until a line arrives on standard input; from then on every listing answers at once.
A test uses it to hold a reader in the middle of its listing for as long as it likes, with no timing
involved. Needs root, /dev/fuse and Debian's python3-fuse.
"""
import errno
import stat
import sys
import threading

import fuse

fuse.fuse_python_api = (0, 2)

released = threading.Event()
said = threading.Lock()


def say(line):
    with said:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def wait_for_release():
    sys.stdin.readline()
    released.set()


def folder_stat():
    entry = fuse.Stat()
    entry.st_mode = stat.S_IFDIR | 0o755
    entry.st_nlink = 2
    return entry


class StallingDrive(fuse.Fuse):
    def fsinit(self):
        say("ready")

    def getattr(self, path):
        if path in ("/", "/DCIM"):
            return folder_stat()
        return -errno.ENOENT

    def readdir(self, path, offset):
        if path == "/" and not released.is_set():
            say("held")
            released.wait()
        names = [".", ".."] + (["DCIM"] if path == "/" else [])
        for name in names:
            yield fuse.Direntry(name)


def main():
    threading.Thread(target=wait_for_release, daemon=True).start()
    drive = StallingDrive(usage="stalling_drive.py MOUNTPOINT -f")
    drive.parse(errex=1)
    drive.main()


if __name__ == "__main__":
    main()
