#!/usr/bin/env python3
"""Offline stand-in of the gameplay event upload.

Called as: events_post.py ENDPOINT_URL BATCH_FILE. This build has no
network, so no batch can be delivered: the script ends with exit code 1
("failed for now"), and the launcher keeps the events queued for a later
run. Exit code 0 would mean the batch was accepted, 2 that the endpoint
refused it for good.
"""
import sys


def main(argv):
    # Wrong arguments and the missing network end the same way: not sent.
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
