# The python3 side of the round-trip benchmark: the same JSON-lines exchange
# as run_process_plugin with a host answering each "echo" request with its
# params: starts the plugin with pipes on its three streams, drains its
# standard error on a thread of its own, writes the request line, answers
# every call line with {"ok": params} and stops at the final answer.
#
# Its standard output is read through io.BufferedReader (the default
# buffering), so a line costs one read of whatever is waiting, not one system
# call per byte; each answer is flushed as it is written.
#
#   python3 process_driver.py PLUGIN.py CALLS
import json
import subprocess
import sys
import threading

plugin, calls = sys.argv[1], int(sys.argv[2])
child = subprocess.Popen(["/usr/bin/python3", plugin], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
out = child.stdout
inp = child.stdin
errors = []


def drain_errors():
    for line in child.stderr:
        errors.append(line)
        del errors[:-20]


drainer = threading.Thread(target=drain_errors, daemon=True)
drainer.start()


def send(value):
    inp.write(json.dumps(value, separators=(",", ":")).encode() + b"\n")
    inp.flush()


send({"abi": 1, "id": "echo", "kind": "command", "lang": "en", "params": {"calls": calls}})
answered = 0
while True:
    line = out.readline()
    if not line:
        sys.exit("it exited without answering")
    message = json.loads(line)
    if "call" in message:
        answered += 1
        send({"ok": message["call"].get("params")})
    elif "error" in message:
        sys.exit(message["error"])
    elif "ok" in message:
        break
inp.close()
child.wait()
drainer.join()
print("answered %d calls" % answered)
