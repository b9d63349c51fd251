#!/usr/bin/env python3
"""Writes the benchmark inputs with the tool's history generator
(tools/make_history.py), with one change: every item names a folder in its
CAT value (its own folder, when the generator left CAT empty), so every item
is collected for the link pass. Same seed, same random stream, same file
otherwise.

For each history it also writes a well-formed XML copy (NAME.xmlsafe.xml)
for the general-purpose parsers, which refuse the referrer's unnamed child:
"<>" becomes "<r>" and "</ >" becomes "</r>", one byte more per item
(--no-xmlsafe: not). --nocat N also writes items_N_nocat.xml, the same
history with every CAT empty, so that no item is kept for the link pass.

  make_inputs.py --out DIR [--items 1000,10000,100000] [--folders 200]
                 [--link-items 100000 --link-folders 10000 | --no-link]
                 [--nocat 100000] [--no-xmlsafe]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools"))
import make_history  # noqa: E402

EMPTY_CAT = "<CAT>%s</CAT>" % make_history.wrap("")
_item_xml = make_history.item_xml


CAT = re.compile(r"<CAT>[^<]*</CAT>")
NO_CAT = [False]


def item_xml_with_cat(rng, folder, folders, serial):
    text = _item_xml(rng, folder, folders, serial)
    if NO_CAT[0]:
        return CAT.sub(EMPTY_CAT, text)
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
    p.add_argument("--no-link", action="store_true")
    p.add_argument("--no-xmlsafe", action="store_true")
    p.add_argument("--nocat", type=int, default=0)
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    jobs = [("items_%d" % int(n), int(n), a.folders, False)
            for n in a.items.split(",") if n]
    if not a.no_link:
        jobs.append(("link_%d_%d" % (a.link_items, a.link_folders),
                     a.link_items, a.link_folders, False))
    if a.nocat:
        jobs.append(("items_%d_nocat" % a.nocat, a.nocat, a.folders, True))
    for name, items, folders, nocat in jobs:
        path = os.path.join(a.out, name + ".xml")
        safe = os.path.join(a.out, name + ".xmlsafe.xml")
        want_safe = not a.no_xmlsafe and not nocat
        if os.path.exists(path) and (os.path.exists(safe) or not want_safe):
            continue
        NO_CAT[0] = nocat
        write_history(path + ".part", items, folders, a.seed)
        os.replace(path + ".part", path)
        if want_safe:
            write_xmlsafe(path, safe)
        print("%s: %d bytes" % (path, os.path.getsize(path)), file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
