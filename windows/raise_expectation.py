#!/usr/bin/env python3
"""Prints the log the raising store must leave when call K of a transfer
fails, from the clean trace of the same transfer (the Linux tool's trace,
its {"result":R} line last).

  raise_expectation.py CLEAN_TRACE K once|from|fault

once:  the calls before K, {"unwound":OP} for call K, then the catch-all's
       calls: init again when init raised, create_default_content, uninit.
from:  every call from K on raises except uninit, so each of the
       catch-all's calls but uninit raises too.
fault: the calls before K and nothing else: the access violation is not
       stopped, no frame is unwound and the host ends the process.
"""
import json
import sys

clean_path, k, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(clean_path, "rb") as f:
    lines = f.read().decode("ascii").splitlines()
calls, result = lines[:-1], lines[-1]
assert json.loads(result).get("result") == 0, "the clean transfer must succeed"
assert 1 <= k <= len(calls)
ops = [json.loads(line)["op"] for line in calls]
op = ops[k - 1]
by_op = {o: line for o, line in zip(ops, calls)}


def unwound(name):
    return '{"unwound":"%s"}' % name


out = calls[:k - 1]
if mode == "fault":
    pass
elif mode == "from" and op == "uninit":
    out = calls + [result]  # uninit never raises: the transfer goes through
else:
    out.append(unwound(op))
    if mode == "once":
        if op == "init":
            out.append(by_op["init"])
        out += ['{"op":"create_default_content"}', '{"op":"uninit"}']
    else:
        if op == "init":
            out.append(unwound("init"))
        out += [unwound("create_default_content"), '{"op":"uninit"}']
    out.append('{"result":-1}')
sys.stdout.write("".join(line + "\n" for line in out))
