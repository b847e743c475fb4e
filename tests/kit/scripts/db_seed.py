"""Creates the installation's archive database (local/db/hollowmere.sqlite)."""

import sys

from kit_common import database_path, install_root, open_database, step_gate, switch


def main(argv):
    if argv != ["--init"]:
        sys.stderr.write("usage: db_seed.py --init\n")
        return 2
    root = install_root()
    failure = switch(root, "db-seed-fail")
    if failure is not None:
        # "silent" lets callers see how a tool that fails without a word is reported.
        if failure != "silent":
            sys.stderr.write("Could not create the archive database (db-seed-fail switch).\n")
        return 1
    step_gate(root, "db-seed")
    db = open_database(root)
    db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('seeded_at', datetime('now'))")
    db.commit()
    db.close()
    print("Archive database ready: %s" % database_path(root))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
