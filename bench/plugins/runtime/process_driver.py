# The python3 side of the round-trip benchmark: the same JSON-lines exchange
# as run_process_plugin with a host answering each "echo" request with its
# params: starts the plugin with pipes, writes the request line, answers
# every call line with {"ok": params} and stops at the final answer.
#
#   python3 process_driver.py PLUGIN.py CALLS
import json
import subprocess
import sys

plugin, calls = sys.argv[1], int(sys.argv[2])
child = subprocess.Popen(["/usr/bin/python3", plugin], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, bufsize=0)
out = child.stdout
inp = child.stdin
request = {"abi": 1, "id": "echo", "kind": "command", "lang": "en", "params": {"calls": calls}}
inp.write(json.dumps(request, separators=(",", ":")).encode() + b"\n")
answered = 0
while True:
    line = out.readline()
    if not line:
        sys.exit("it exited without answering")
    message = json.loads(line)
    if "call" in message:
        answered += 1
        reply = {"ok": message["call"].get("params")}
        inp.write(json.dumps(reply, separators=(",", ":")).encode() + b"\n")
    elif "error" in message:
        sys.exit(message["error"])
    elif "ok" in message:
        break
inp.close()
child.wait()
print("answered %d calls" % answered)
