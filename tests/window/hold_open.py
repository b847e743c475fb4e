#!/usr/bin/env python3
"""Holds one file's opening on a mounted file system until told to let it go.

Marks the mount at argv[1] for the kernel's open permission events (fanotify), answers "ready" once marked,
lets every opening through at once except the first one of a file named argv[2]: for that one it answers
"held" and waits for a line on its standard input before letting it through. A test uses it to act at an
exact point of a reader's work, with no timing involved. Needs root and a kernel with fanotify permission
events; fails with a message otherwise.
"""
import ctypes
import os
import struct
import sys

FAN_CLASS_CONTENT = 0x4
FAN_CLOEXEC = 0x1
FAN_MARK_ADD = 0x1
FAN_MARK_MOUNT = 0x10
FAN_OPEN_PERM = 0x10000
FAN_ALLOW = 0x1
METADATA = struct.Struct("IBBHQii")

libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]


def main():
    mount, held_name = sys.argv[1], sys.argv[2]
    group = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
    if group < 0:
        sys.exit("fanotify_init: " + os.strerror(ctypes.get_errno()))
    if libc.fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, -100, mount.encode()) != 0:
        sys.exit("fanotify_mark: " + os.strerror(ctypes.get_errno()))
    print("ready", flush=True)
    waiting = True
    while True:
        buffer = os.read(group, 4096)
        offset = 0
        while offset + METADATA.size <= len(buffer):
            length, _, _, _, mask, fd, _ = METADATA.unpack_from(buffer, offset)
            offset += length
            if fd < 0:
                continue
            try:
                path = os.readlink(f"/proc/self/fd/{fd}")
            except OSError:
                path = ""
            if waiting and mask & FAN_OPEN_PERM and os.path.basename(path) == held_name:
                waiting = False
                print("held", flush=True)
                sys.stdin.readline()
            os.write(group, struct.pack("iI", fd, FAN_ALLOW))
            os.close(fd)


if __name__ == "__main__":
    main()
