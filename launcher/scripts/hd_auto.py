#!/usr/bin/env python3
"""Offline stand-in of the HD texture pack download.

This build has no network, so the download cannot run: the script reports
that in the work folder's progress.json (state "failed", error "network"),
the file the launcher reads, and ends with exit code 1. It takes the
launcher's arguments: --disc IMAGE --pack FOLDER --data FOLDER
--parent-pid PID [--cartoon-only].
"""
import argparse
import json
import os
import sys


def main(argv):
    parser = argparse.ArgumentParser(prog="hd_auto.py")
    parser.add_argument("--disc", required=True)
    parser.add_argument("--pack", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--parent-pid", type=int, default=0)
    parser.add_argument("--cartoon-only", action="store_true")
    try:
        args = parser.parse_args(argv)
    except SystemExit:
        return 1
    progress = {"state": "failed", "phase": "download", "error": "network", "fraction": 0, "eta": None}
    os.makedirs(args.data, exist_ok=True)
    path = os.path.join(args.data, "progress.json")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(progress, f)
        f.write("\n")
    os.replace(tmp, path)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
