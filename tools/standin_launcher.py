#!/usr/bin/env python3
"""Starts the election-server stand-in on request, for tests that cannot start it themselves.

A Windows test program under Wine cannot start Linux's python3 as a process it can read, wait
for or stop (Wine starts a Linux program detached). This launcher runs on Linux beside the
suite and starts a stand-in for each client on 127.0.0.1:

  client -> launcher   one line: a JSON list of the stand-in's options
  launcher -> client   "ready\\n" once the stand-in listens, then all it prints, as it prints it
  client -> launcher   "stop\\n" (or closing the connection): the stand-in is stopped, what it
                       printed last still follows, then the launcher closes the connection

  standin_launcher.py start --state FOLDER   starts the launcher in the background; its port
                                             goes to FOLDER/port, its process id to FOLDER/pid
  standin_launcher.py stop --state FOLDER    stops it
The launcher ends by itself after IDLE_SECONDS without a client, and in any case after
MAX_SECONDS.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "di_server_standin.py")
IDLE_SECONDS = 300
MAX_SECONDS = 1800
READY_SECONDS = 10
STOP_SECONDS = 5


def serve_client(connection, busy):
    """One client: one stand-in, its output relayed until it ends."""
    with busy["lock"]:
        busy["clients"] += 1
    process = None
    try:
        connection.settimeout(READY_SECONDS)
        request = b""
        while not request.endswith(b"\n") and len(request) < 65536:
            chunk = connection.recv(4096)
            if not chunk:
                return
            request += chunk
        options = json.loads(request.decode("utf-8"))
        if not isinstance(options, list) or not all(isinstance(o, str) for o in options):
            return
        with tempfile.TemporaryDirectory() as folder:
            ready = os.path.join(folder, "ready")
            process = subprocess.Popen(
                [sys.executable, STANDIN, "--ready-file", ready] + options,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + READY_SECONDS
            while not os.path.exists(ready) and process.poll() is None:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.02)
            if not os.path.exists(ready):
                return
            connection.settimeout(None)
            connection.sendall(b"ready\n")

            def stop_on_request():
                try:
                    while True:
                        chunk = connection.recv(4096)
                        if not chunk or b"stop" in chunk:
                            break
                except OSError:
                    pass
                if process.poll() is None:
                    process.terminate()

            threading.Thread(target=stop_on_request, daemon=True).start()
            for chunk in iter(lambda: process.stdout.read1(65536), b""):
                connection.sendall(chunk)
    except (OSError, ValueError):
        pass
    finally:
        if process is not None:
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        connection.close()
        with busy["lock"]:
            busy["clients"] -= 1
            busy["last"] = time.monotonic()


def serve(state):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(1)
    busy = {"lock": threading.Lock(), "clients": 0, "last": time.monotonic()}
    started = time.monotonic()
    port_file = os.path.join(state, "port")
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.replace(port_file + ".new", port_file)
    while time.monotonic() - started < MAX_SECONDS:
        with busy["lock"]:
            if busy["clients"] == 0 and time.monotonic() - busy["last"] > IDLE_SECONDS:
                break
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve_client, args=(connection, busy), daemon=True).start()
    listener.close()
    return 0


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)
    for name in ("port", "pid"):
        if os.path.exists(os.path.join(state, name)):
            os.remove(os.path.join(state, name))
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve",
                                    "--state", state],
                                   stdin=subprocess.DEVNULL, stdout=null, stderr=null,
                                   start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write("%d\n" % process.pid)
    for _ in range(200):
        if os.path.exists(os.path.join(state, "port")):
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.05)
    print("standin_launcher: the launcher did not start", file=sys.stderr)
    return 1


def stop(state):
    pid_file = os.path.join(state, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        pass
    os.remove(pid_file)
    return 0


def main():
    parser = argparse.ArgumentParser(description="Starts the stand-in for tests under Wine.")
    parser.add_argument("command", choices=("start", "stop", "serve"))
    parser.add_argument("--state", required=True, metavar="FOLDER")
    args = parser.parse_args()
    state = os.path.abspath(args.state)
    if args.command == "start":
        return start(state)
    if args.command == "stop":
        return stop(state)
    return serve(state)


if __name__ == "__main__":
    sys.exit(main())
