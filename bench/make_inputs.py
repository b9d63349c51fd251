#!/usr/bin/env python3
"""Writes the benchmark inputs with the tool's history generator
(tools/make_history.py), with one change: every item names a folder in its
CAT value (its own folder, when the generator left CAT empty), so every item
is collected for the link pass. Same seed, same random stream, same file
otherwise.

For each history it also writes a well-formed XML copy (NAME.xmlsafe.xml)
for the general-purpose parsers, which refuse the referrer's unnamed child:
"<>" becomes "<r>" and "</ >" becomes "</r>", one byte more per item.

  make_inputs.py --out DIR [--items 1000,10000,100000] [--folders 200]
                 [--link-items 100000 --link-folders 10000]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))
import make_history  # noqa: E402

EMPTY_CAT = "<CAT>%s</CAT>" % make_history.wrap("")
_item_xml = make_history.item_xml


def item_xml_with_cat(rng, folder, folders, serial):
    text = _item_xml(rng, folder, folders, serial)
    if folder.parent is None or EMPTY_CAT not in text:
        return text
    return text.replace(EMPTY_CAT,
                        "<CAT>%s</CAT>" % make_history.wrap(folder.full_path()))


make_history.item_xml = item_xml_with_cat


def write_history(path, items, folders, seed):
    make_history.main(["--items", str(items), "--folders", str(folders),
                       "--seed", str(seed), "-o", path])


def write_xmlsafe(src, dst):
    with open(src, "rb") as f:
        data = f.read()
    data = data.replace(b"<REFEREPAGE><>", b"<REFEREPAGE><r>")
    data = data.replace(b"</ ></REFEREPAGE>", b"</r></REFEREPAGE>")
    with open(dst, "wb") as f:
        f.write(data)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True, help="folder for the inputs")
    p.add_argument("--items", default="1000,10000,100000")
    p.add_argument("--folders", type=int, default=200)
    p.add_argument("--link-items", type=int, default=100000)
    p.add_argument("--link-folders", type=int, default=10000)
    p.add_argument("--seed", type=int, default=7)
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    jobs = [("items_%d" % int(n), int(n), a.folders)
            for n in a.items.split(",") if n]
    jobs.append(("link_%d_%d" % (a.link_items, a.link_folders), a.link_items,
                 a.link_folders))
    for name, items, folders in jobs:
        path = os.path.join(a.out, name + ".xml")
        safe = os.path.join(a.out, name + ".xmlsafe.xml")
        if os.path.exists(path) and os.path.exists(safe):
            continue
        write_history(path + ".part", items, folders, a.seed)
        os.replace(path + ".part", path)
        write_xmlsafe(path, safe)
        print("%s: %d bytes" % (path, os.path.getsize(path)), file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
