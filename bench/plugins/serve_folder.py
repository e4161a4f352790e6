#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 for the registry download benchmark.

    serve_folder.py FOLDER PORT_FILE

Listens on a free port, writes it to PORT_FILE and serves FOLDER's files
until its standard input closes. Requests are not logged.
"""
import functools
import http.server
import os
import sys
import threading

folder, port_file = sys.argv[1], sys.argv[2]


class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
sys.stdin.read()
server.shutdown()
