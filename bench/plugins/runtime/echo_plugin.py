# A process plugin for the round-trip benchmark: reads its request, makes
# params.calls host requests "echo" with {"i": i}, checks that each answer
# gives its own i back, then answers {"calls": N}.
import json
import sys

read = sys.stdin.readline
write = sys.stdout.write
flush = sys.stdout.flush

request = json.loads(read())
calls = request["params"]["calls"]
for i in range(calls):
    write(json.dumps({"call": {"op": "echo", "params": {"i": i}}}) + "\n")
    flush()
    answer = json.loads(read())
    if answer.get("ok", {}).get("i") != i:
        write(json.dumps({"error": "answer %d was %r" % (i, answer)}) + "\n")
        flush()
        sys.exit(1)
write(json.dumps({"ok": {"calls": calls}}) + "\n")
flush()
