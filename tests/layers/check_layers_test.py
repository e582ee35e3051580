#!/usr/bin/env python3
"""Tests of scripts/check-layers on scratch trees (includes and library links), and the check of this tree.

Usage: check_layers_test.py REPOSITORY CASE
"""

import os
import shutil
import subprocess
import sys
import tempfile

BANDS = """support: support/
machine: core/ diag/
host: host/
debug-server: diag/debug_server*
"""


def run(repo, root, exceptions):
    return subprocess.run([sys.executable, os.path.join(repo, "scripts", "check-layers"), "--root", root,
                           "--bands", os.path.join(root, "bands.txt"), "--exceptions", exceptions],
                          capture_output=True, text=True)


def scratch(files):
    root = tempfile.mkdtemp(prefix="check_layers_")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def expect(cond, what, result):
    if not cond:
        print(f"FAILED: {what}\n--- stdout\n{result.stdout}--- stderr\n{result.stderr}")
        sys.exit(1)


def upward_include_is_reported(repo):
    root = scratch({
        "bands.txt": BANDS,
        "host/window.h": "#pragma once\n",
        "support/clock.h": "#pragma once\n",
        "diag/debug_server.h": "#pragma once\n",
        "core/scratch.cpp": '#include "support/clock.h"\n#include "host/window.h"\n#include "host/none.h"\n',
        "diag/event_ring.cpp": '#include "diag/debug_server.h"\n',
        "host/present.cpp": '#include "support/clock.h"\n#include "host/none.h"\n',
    })
    try:
        r = run(repo, root, os.path.join(root, "none.txt"))
        expect(r.returncode == 1, "an upward include fails the check", r)
        expect("core/scratch.cpp includes host/window.h: machine must not include host" in r.stdout,
               "the upward include is named with its bands", r)
        expect("diag/event_ring.cpp includes diag/debug_server.h: machine must not include debug-server" in r.stdout,
               "a file refined into a higher band counts as that band", r)
        expect("support/clock.h" not in r.stdout and "host/present.cpp" not in r.stdout and "none.h" not in r.stdout,
               "downward includes and headers that do not exist are not reported", r)
        expect("2 error(s)" in r.stdout, "both are counted", r)
    finally:
        shutil.rmtree(root)


def listed_exception_passes_and_stale_one_fails(repo):
    root = scratch({
        "bands.txt": BANDS,
        "host/window.h": "#pragma once\n",
        "core/scratch.cpp": '#include "host/window.h"\n',
        "listed.txt": "# comment\ncore/scratch.cpp -> host/window.h\n",
        "stale.txt": "core/scratch.cpp -> host/window.h\ncore/gone.cpp -> host/window.h\n",
    })
    try:
        r = run(repo, root, os.path.join(root, "listed.txt"))
        expect(r.returncode == 0, "a listed upward include passes", r)
        expect("1 exceptions left (machine -> host 1)" in r.stdout, "the exceptions are printed by count", r)
        r = run(repo, root, os.path.join(root, "stale.txt"))
        expect(r.returncode == 1, "an entry that matches no include fails: the list only shrinks", r)
        expect("core/gone.cpp -> host/window.h is listed" in r.stdout, "the stale entry is named", r)
    finally:
        shutil.rmtree(root)


def upward_link_is_reported(repo):
    root = scratch({
        "bands.txt": BANDS,
        "CMakeLists.txt": "add_subdirectory(core)\n",
        "core/CMakeLists.txt": ("velk_library(velk_core\n  cpu.cpp\n)\n"
                                "# velk_host in a comment is no link\n"
                                "target_link_libraries(velk_core PUBLIC velk_support\n  velk_host fmt::fmt)\n"),
        "support/CMakeLists.txt": "velk_library(velk_support clock.cpp)\n",
        "host/CMakeLists.txt": ("velk_library(velk_host window.cpp)\n"
                                "target_link_libraries(velk_host PRIVATE velk_core)\n"),
        "diag/CMakeLists.txt": "velk_library(velk_diag\n  event_ring.cpp\n  debug_server.cpp\n)\n",
        "listed.txt": "velk_core -> velk_host\n",
    })
    try:
        r = run(repo, root, os.path.join(root, "none.txt"))
        expect(r.returncode == 1, "an upward link fails the check", r)
        expect("velk_core links velk_host: machine must not link host" in r.stdout,
               "the upward link is named with its bands, across lines of target_link_libraries", r)
        expect("velk_host links" not in r.stdout and "velk_support" not in r.stdout,
               "links to the own band or lower pass", r)
        expect("velk_diag holds files of more than one band" in r.stdout,
               "a library whose sources stand in two bands is reported", r)
        expect("2 error(s)" in r.stdout, "both are counted", r)
        r = run(repo, root, os.path.join(root, "listed.txt"))
        expect("velk_core links" not in r.stdout and "machine -> host 1" in r.stdout,
               "a listed upward link passes and is counted", r)
    finally:
        shutil.rmtree(root)


def this_tree_passes(repo):
    r = subprocess.run([sys.executable, os.path.join(repo, "scripts", "check-layers"), "--root", repo],
                       capture_output=True, text=True)
    expect(r.returncode == 0, "the repository has no upward include outside its exception list", r)


CASES = {f.__name__: f for f in (upward_include_is_reported, listed_exception_passes_and_stale_one_fails,
                                  upward_link_is_reported, this_tree_passes)}

if __name__ == "__main__":
    CASES[sys.argv[2]](sys.argv[1])
