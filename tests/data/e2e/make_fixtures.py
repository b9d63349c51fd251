#!/usr/bin/env python3
"""Writes the end-to-end old-history fixtures of this folder (GBK bytes).

Run it from anywhere; it rewrites the .xml files beside it. A value written
[[like this]] is wrapped as the old history wraps values: Base64 of
"AA" + value + "ZZ".
"""
import base64
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def w(value):
    """Wraps a value (str, GBK-encoded) the way the old history stores it."""
    raw = value.encode("gbk") if isinstance(value, str) else value
    return base64.b64encode(b"AA" + raw + b"ZZ").decode("ascii")


FIXTURES = {
    # The example history with its values wrapped.
    "example.xml": """<Folder name="青禾">
  <Folder name="已下载">
    <PATH>[[C:\\down\\]]</PATH>
    <Item>
      <FILEPATH>[[C:\\down\\a.zip]]</FILEPATH>
      <TASKSTATE>[[2]]</TASKSTATE>
      <FILESIZE>[[1024]]</FILESIZE>
      <CAT>[[青禾\\已下载]]</CAT>
    </Item>
  </Folder>
</Folder>
""",
    # A root holding a music folder that holds one item without fields.
    "music.xml": """<Folder name="青禾">
  <Folder name="音乐">
    <Item></Item>
  </Folder>
</Folder>
""",
    # Items linked to folders elsewhere in the tree, one to no folder, one
    # whose key differs only by a trailing backslash.
    "links.xml": """<?xml version="1.0" encoding="gbk"?>
<Folder name="青禾">
  <Folder name="正在下载">
    <Item>
      <URL>[[http://example.com/b.iso]]</URL>
      <TASKSTATE>[[1]]</TASKSTATE>
      <CAT>[[青禾\\已下载\\软件]]</CAT>
    </Item>
    <Item>
      <URL>[[http://example.com/c.mp3]]</URL>
      <CAT>[[青禾\\垃圾]]</CAT>
    </Item>
    <Item>
      <URL>[[http://example.com/d.txt]]</URL>
      <CAT>[[青禾\\已下载\\]]</CAT>
    </Item>
  </Folder>
  <Folder name="已下载">
    <Folder name="软件"></Folder>
  </Folder>
</Folder>
""",
    # Two sibling folders with the same name: the item is linked once, to
    # the later one.
    "same_path.xml": """<Folder name="青禾">
  <Item>
    <FILEPATH>[[D:\\x.bin]]</FILEPATH>
    <CAT>[[青禾\\电影]]</CAT>
  </Item>
  <Folder name="电影"><PATH>[[E:\\one\\]]</PATH></Folder>
  <Folder name="电影"><PATH>[[E:\\two\\]]</PATH></Folder>
</Folder>
""",
    # A root without a name: paths begin one level below it.
    "nameless_root.xml": """<History>
  <Folder name="游戏">
    <Folder><Item><CAT>[[游戏\\]]</CAT></Item></Folder>
  </Folder>
  <Item><CAT>[[游戏]]</CAT></Item>
</History>
""",
    # Tags in mixed case, and children that are not read.
    "mixed_case.xml": """<folder name="软件">
  <FOLDER name="Tools">
    <path>[[C:\\tools\\]]</path>
    <ITEM>
      <Url>[[http://example.com/t.exe]]</Url>
      <filePath>[[C:\\tools\\t.exe]]</filePath>
      <TaskState>[[4]]</TaskState>
      <cat>[[软件\\Tools]]</cat>
      <Unknown>[[ignored]]</Unknown>
    </ITEM>
  </FOLDER>
  <Note>[[ignored]]</Note>
</folder>
""",
    # Finished items without a start whose finish lies before day 0: the
    # start is one second earlier on the date format's terms. 18:28:20 is a
    # time whose day count a 32-bit x87 build would round differently.
    "early_dates.xml": """<Folder name="青禾">
  <Item>
    <TASKSTATE>[[2]]</TASKSTATE>
    <FINISHEDTIME>[[1899-12-29 18:28:20]]</FINISHEDTIME>
  </Item>
  <Item>
    <TASKSTATE>[[2]]</TASKSTATE>
    <FINISHEDTIME>[[1800-06-15 12:00:00]]</FINISHEDTIME>
  </Item>
</Folder>
""",
    # Values that are not wrapped read as empty values.
    "unwrapped.xml": """<Folder name="电影">
  <PATH>C:\\films\\</PATH>
  <Item>
    <URL>http://example.com/plain</URL>
    <TASKSTATE>2</TASKSTATE>
    <FILESIZE>QUExMDI0</FILESIZE>
    <CAT>电影</CAT>
  </Item>
</Folder>
""",
}


def main():
    for name, text in FIXTURES.items():
        text = re.sub(r"\[\[(.*?)\]\]", lambda m: w(m.group(1)), text)
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(text.encode("gbk"))


if __name__ == "__main__":
    main()
