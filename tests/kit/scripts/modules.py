"""Installs store apps: `modules.py install SLUG` records the app under local/modules."""

import json
import sys
import time

from kit_common import install_root, step_gate, switch, write_json_atomically


def read_manifest(path):
    """The manifest's document, or an error sentence."""
    try:
        return json.loads(path.read_text(encoding="utf-8")), None
    except (OSError, UnicodeDecodeError) as error:
        return None, "Could not read %s: %s" % (path, error)
    except ValueError as error:
        return None, "The manifest of %s is not valid JSON: %s" % (path.parent.name, error)


def find_app(store, slug):
    """The manifest of the app called slug, or an error sentence."""
    # A folder named after the slug is looked at first, so a broken manifest there is
    # reported instead of the app being called unknown.
    named = store / slug / "manifest.json"
    if named.is_file():
        manifest, error = read_manifest(named)
        if error:
            return None, error
        if isinstance(manifest, dict) and manifest.get("slug") == slug:
            return manifest, None
    if store.is_dir():
        for entry in sorted(store.iterdir()):
            manifest, error = read_manifest(entry / "manifest.json")
            if not error and isinstance(manifest, dict) and manifest.get("slug") == slug:
                return manifest, None
    return None, "There is no app called %s in this installation's store." % slug


def install(slug):
    root = install_root()
    manifest, error = find_app(root / "apps" / "store", slug)
    if error:
        sys.stderr.write(error + "\n")
        return 1
    step_gate(root, "modules")
    failing = switch(root, "modules-fail")
    if failing is not None:
        slugs = failing.replace(",", " ").split()
        if not slugs or slugs in (["*"], ["1"]) or slug in slugs:
            sys.stderr.write("The store could not install %s (modules-fail switch).\n" % slug)
            return 1
    record = {
        "slug": slug,
        "name": manifest.get("name", slug),
        "version": manifest.get("version", "0"),
        "installed_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    }
    write_json_atomically(root / "local" / "modules" / (slug + ".json"), record)
    print("Installed %s." % record["name"])
    return 0


def main(argv):
    if len(argv) != 2 or argv[0] != "install" or not argv[1]:
        sys.stderr.write("usage: modules.py install SLUG\n")
        return 2
    return install(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
