#!/usr/bin/env python3
"""Writes a realistic old history file (GBK markup, every value wrapped as
Base64 of "AA" + value + "ZZ") of any size, for the examples, the tests and
the benchmarks. The same seed gives the same file.

  make_history.py --items 100000 --folders 200 --seed 7 -o big.xml
"""

import argparse
import base64
import datetime
import random
import sys

ROOT = "青禾"
# The store's own categories, as (name, parent name or None for the root).
KNOWN = [("正在下载", None), ("已下载", None), ("垃圾箱", None),
         ("软件", "已下载"), ("游戏", "已下载"), ("电影", "已下载"),
         ("音乐", "已下载")]
WORDS = ["文档", "工作", "备份", "图片", "学习", "临时", "资料", "项目",
         "驱动", "补丁", "壁纸", "字体", "小说", "教程", "归档"]
HOSTS = ["dl.example.com", "mirror.example.net", "files.example.org",
         "cdn.example.cn"]
EXTS = ["zip", "rar", "exe", "mp3", "avi", "mkv", "iso", "pdf", "7z", "msi"]
NAMES = ["setup", "安装程序", "音乐合集", "电影", "readme", "补丁包", "driver",
         "游戏", "新建文件", "update", "数据"]
COMMENTS = ["", "", "", "重要", "稍后再看", "from a friend", "备份用",
            "速度很慢，夜间下载"]


def wrap(value):
    """The markup text of a value: Base64 of AA + GBK bytes + ZZ."""
    raw = value.encode("gbk") if isinstance(value, str) else value
    return base64.b64encode(b"AA" + raw + b"ZZ").decode("ascii")


class Folder:
    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.children = []
        self.items = []
        self.path = None
        self.depth = 0 if parent is None else parent.depth + 1
        if parent is not None:
            parent.children.append(self)

    def full_path(self):
        """Display names from the root down joined by a backslash (CAT)."""
        names = []
        f = self
        while f is not None:
            names.append(f.name)
            f = f.parent
        return "\\".join(reversed(names))


def make_folders(rng, count):
    root = Folder(ROOT, None)
    folders = []
    by_name = {}
    for name, parent in KNOWN[:count]:
        f = Folder(name, by_name[parent] if parent else root)
        by_name[name] = f
        folders.append(f)
    n = 0
    while len(folders) < count:
        parent = rng.choice(folders + [root])
        if parent.depth >= 8:
            continue
        n += 1
        folders.append(Folder("%s%d" % (rng.choice(WORDS), n), parent))
    for f in folders:
        if rng.random() < 0.6:
            f.path = "D:\\下载\\" + f.full_path().split("\\", 1)[-1] + "\\"
    return root, folders


EPOCH = datetime.datetime(2004, 1, 1)


def start_time(rng):
    return EPOCH + datetime.timedelta(seconds=rng.randint(0, 7 * 365 * 86400))


def date_text(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def item_xml(rng, folder, folders, serial):
    name = "%s%d.%s" % (rng.choice(NAMES), serial, rng.choice(EXTS))
    directory = folder.path or "C:\\Downloads\\"
    size = rng.randint(1, 4 << 30)
    state = rng.choice([0, 1, 2, 2, 2, 3, 4])
    done = size if state == 2 else rng.randint(0, size)
    login = rng.random() < 0.15
    begun = start_time(rng)
    start = date_text(begun)
    finish = ""
    if state == 2:
        finish = date_text(begun + datetime.timedelta(seconds=rng.randint(1, 86400)))
    modified = rng.random() < 0.1
    fields = [
        ("URL", "http://%s/pub/%d/%s" % (rng.choice(HOSTS), serial, name)),
        ("ISNEEDLOGIN", "1" if login else "0"),
        ("USERNAME", "user%d" % rng.randint(1, 99) if login else ""),
        ("PASSWORD", "pw-%08x" % rng.getrandbits(32) if login else ""),
        ("COMMENT", rng.choice(COMMENTS)),
        ("THREADNUMBER", str(rng.randint(1, 10))),
        ("STARTTIME", start),
        ("FINISHEDTIME", finish),
        ("TASKSTATE", str(state)),
        ("COMPLETEBYTES", str(done)),
        ("STARTUPMODE", str(rng.randint(0, 1))),
        ("FILESIZE", str(size)),
        ("FILEPATH", directory + name),
        ("USERDEFINEFILENAME", "我的" + name if modified else ""),
        ("USERMODIFYFILENAME", "1" if modified else "0"),
        ("CID", "%040X" % rng.getrandbits(160)),
    ]
    # Some items name a folder: mostly their own, now and then another.
    r = rng.random()
    cat = ""
    if r < 0.25:
        cat = folder.full_path()
    elif r < 0.3:
        cat = rng.choice(folders).full_path()
    fields.append(("CAT", cat))
    out = ["<Item>"]
    for tag, value in fields:
        out.append("<%s>%s</%s>" % (tag, wrap(value), tag))
    # The referrer sits in an unnamed child, wrapped twice. Its end tag is
    # "</ >": the reader takes "</>" for a self-closing tag.
    referrer = "http://www.example.com/list/%d.html" % rng.randint(1, 999)
    inner = wrap(wrap(referrer))
    out.append("<REFEREPAGE><>%s</ ></REFEREPAGE>" % inner)
    out.append("</Item>")
    return "".join(out)


def write(out, rng, root, folders, items):
    homes = folders if folders else [root]
    for serial in range(items):
        rng.choice(homes).items.append(serial + 1)
    # Iterative walk: deep trees must not hit Python's recursion limit.
    stack = [(root, False)]
    while stack:
        folder, closing = stack.pop()
        indent = "  " * folder.depth
        if closing:
            out.write(("%s</Folder>\n" % indent).encode("gbk"))
            continue
        out.write(('%s<Folder name="%s">\n' % (indent, folder.name)).encode("gbk"))
        if folder.path:
            out.write(("%s  <PATH>%s</PATH>\n" % (indent, wrap(folder.path))).encode("ascii"))
        for serial in folder.items:
            out.write((indent + "  " + item_xml(rng, folder, folders, serial) + "\n").encode("ascii"))
        stack.append((folder, True))
        for child in reversed(folder.children):
            stack.append((child, False))


def main(argv):
    p = argparse.ArgumentParser(
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--items", type=int, default=40, help="number of items")
    p.add_argument("--folders", type=int, default=12,
                   help="number of folders below the root")
    p.add_argument("--seed", type=int, default=1, help="random seed")
    p.add_argument("-o", "--output", help="file to write (default stdout)")
    a = p.parse_args(argv)
    if a.items < 0 or a.folders < 0:
        p.error("counts must not be negative")
    rng = random.Random(a.seed)
    root, folders = make_folders(rng, a.folders)
    if a.output:
        with open(a.output, "wb") as out:
            write(out, rng, root, folders, a.items)
    else:
        write(sys.stdout.buffer, rng, root, folders, a.items)


if __name__ == "__main__":
    main(sys.argv[1:])
