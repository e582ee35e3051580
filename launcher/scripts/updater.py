#!/usr/bin/env python3
"""Offline stand-in of the launcher's update script.

This build has no update server, so no newer version can be found or
downloaded. The script answers the launcher in the files it reads, in the
folder "update" of the launcher home given with --game:

  check     check.json: state "offline", so the launcher keeps what it knew
  download  progress.json: state "failed"
  apply     nothing is staged: waits for --wait-pid to end and starts
            --relaunch again, so the player gets the launcher back

Usage: updater.py check|download|apply --game HOME [--wait-pid PID]
[--relaunch PROGRAM]. Exit code 0 when the command ran, 1 otherwise.

A real update stages its files in update/staging. The launcher runs the
staged interpreter and updater.py for the apply run only when
staging/manifest.txt (sha256sum lines of the staged files) is signed in
staging/manifest.sig (the Ed25519 signature as hex) under the build's
public key; otherwise it runs this installed script.
"""
import argparse
import json
import os
import subprocess
import sys
import time


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f)
        f.write("\n")
    os.replace(tmp, path)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def main(argv):
    parser = argparse.ArgumentParser(prog="updater.py")
    parser.add_argument("command", choices=["check", "download", "apply"])
    parser.add_argument("--game", required=True)
    parser.add_argument("--wait-pid", type=int, default=0)
    parser.add_argument("--relaunch", default="")
    try:
        args = parser.parse_args(argv)
    except SystemExit:
        return 1
    folder = os.path.join(args.game, "update")
    if args.command == "check":
        write_json(os.path.join(folder, "check.json"), {"state": "offline", "newer": False})
        return 0
    if args.command == "download":
        write_json(os.path.join(folder, "progress.json"), {"state": "failed", "fraction": 0})
        return 1
    # apply: nothing to install; bring the launcher back once it has ended
    # (waiting at most a minute for it).
    deadline = time.monotonic() + 60
    while args.wait_pid > 0 and alive(args.wait_pid) and time.monotonic() < deadline:
        time.sleep(0.2)
    if args.relaunch:
        try:
            subprocess.Popen([args.relaunch], cwd=args.game, start_new_session=True)
        except OSError:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
