#!/usr/bin/env python3
"""Writes the Windows leg's date-heavy old history: items whose STARTTIME
and FINISHEDTIME texts cover the whole range of the date rules, so that the
32-bit build's date arithmetic can be compared with the 64-bit one's.

  make_date_history.py OUT.xml

Years 100 to 9999 (day counts far before and after day 0), every few
seconds around day 0 (1899-12-30) and across whole days, the 1970-01-01
23:59:59 limit from both sides, finished items (their elapsed time is
computed) and others, start after finish, impossible dates and texts that
do not read as a date. Deterministic.
"""
import base64
import datetime
import random
import sys

rng = random.Random(12)
DAY0 = datetime.datetime(1899, 12, 30)


def wrap(text):
    return base64.b64encode(b"AA" + text.encode("ascii") + b"ZZ").decode()


def text_of(moment, sloppy=False):
    if sloppy:  # no leading zeros, extra blanks: still read
        return " %d-%d-%d  %d:%d:%d" % (moment.year, moment.month, moment.day,
                                         moment.hour, moment.minute, moment.second)
    return "%04d-%02d-%02d %02d:%02d:%02d" % (moment.year, moment.month, moment.day,
                                               moment.hour, moment.minute, moment.second)


def random_moment(first_year=100, last_year=9999):
    lo = datetime.datetime(first_year, 1, 1)
    hi = datetime.datetime(last_year, 12, 31, 23, 59, 59)
    seconds = rng.randrange(int((hi - lo).total_seconds()) + 1)
    return lo + datetime.timedelta(seconds=seconds)


pairs = []  # (state, start text, finish text)
# Across the whole range, both orders, finished and not.
for _ in range(1200):
    a, b = random_moment(), random_moment()
    if rng.random() < 0.8:
        a, b = min(a, b), max(a, b)
    pairs.append((rng.choice([2, 2, 2, 0, 1, 3, 4]), text_of(a, rng.random() < 0.1), text_of(b)))
# Around day 0, every 7 minutes and 3 seconds of six days, and short spans.
moment = DAY0 - datetime.timedelta(days=3)
while moment < DAY0 + datetime.timedelta(days=3):
    pairs.append((2, text_of(moment - datetime.timedelta(seconds=rng.randrange(1, 200000))),
                  text_of(moment)))
    moment += datetime.timedelta(seconds=423)
# The seconds of whole days, far before and after day 0: every 173 seconds.
for day in (datetime.datetime(101, 3, 1), datetime.datetime(1600, 2, 29),
            datetime.datetime(2008, 9, 23), datetime.datetime(9999, 12, 31)):
    for second in range(0, 86400, 173):
        finish = day + datetime.timedelta(seconds=second)
        start = finish - datetime.timedelta(seconds=rng.randrange(0, 10**9))
        if start.year < 100:
            start = finish
        pairs.append((2, text_of(start), text_of(finish)))
# The limit: start before, at and after 1970-01-01 23:59:59.
for start in ("1970-01-01 23:59:58", "1970-01-01 23:59:59", "1970-01-02 00:00:00",
              "1899-12-30 00:00:00", "1899-12-29 23:59:59", "0100-01-01 00:00:00"):
    for finish in ("1970-01-01 23:59:59", "1970-01-02 00:00:00", "2008-09-23 09:39:58",
                   "1899-12-30 00:00:01", "0100-01-01 00:00:00"):
        for state in (2, 0, 3):
            pairs.append((state, start, finish))
# Impossible dates and unreadable texts, on either side.
bad = ["2007-02-29 00:00:00", "1900-02-29 12:00:00", "2008-09-23 24:00:00",
       "2008-09-23 23:60:00", "2008-09-23 23:59:60", "0099-12-31 23:59:59",
       "10000-01-01 00:00:00", "-2008-09-23 09:39:58", "2008-09-23", "",
       "2008/09/23 09:39:58", "2008-09-23T09:39:58", "2008-09-23 09:39:58.5",
       "2008-13-01 00:00:00", "2008-00-10 00:00:00", "2147483647-1-1 0:0:0"]
for text in bad:
    good = text_of(random_moment())
    for state in (2, 0):
        pairs.append((state, text, good))
        pairs.append((state, good, text))

with open(sys.argv[1], "wb") as f:
    f.write(b'<Folder name="dates">\r\n')
    for i in range(0, len(pairs), 500):
        f.write(b'<Folder name="part%d">\r\n' % (i // 500))
        for n, (state, start, finish) in enumerate(pairs[i:i + 500], start=i):
            f.write(("<Item><URL>%s</URL><TASKSTATE>%s</TASKSTATE>"
                     "<STARTTIME>%s</STARTTIME><FINISHEDTIME>%s</FINISHEDTIME></Item>\r\n" %
                     (wrap("http://d/%d" % n), wrap(str(state)), wrap(start), wrap(finish)))
                    .encode("ascii"))
        f.write(b"</Folder>\r\n")
    f.write(b"</Folder>\r\n")
print(len(pairs))
