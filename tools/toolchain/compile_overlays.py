#!/usr/bin/env python3
"""Compiles the records of an overlay capture file into native overlay libraries.

Each capture record (guest RAM pages with the addresses at which the
dispatcher entered the interpreter) is turned into C++ by the recompiler's
overlay mode and compiled with the host compiler into the overlay cache:

  <out-dir>/<game id>/<tier>/linux-x64/cg18_0bea7895_gc<config hash>_f0/
      [seg-kuseg/ | seg-kseg1/]<region>_<crc>.so and .ranges

The game id and the configuration hash come from the recompiler's game-id
mode, which reads game.toml with the runtime's own code. Every file is
written under a temporary name and renamed; the library is renamed last, so
the runtime never sees a library without its manifest. The last line printed
is the result line the runtime reads:

  PSX_SHARD_RESULT ok=<built> failed=<failed> skipped=<already cached> elapsed_ms=<ms>

Malformed records (JSON, Base64, schema, outside RAM) count as failed; the
script never writes outside --out-dir and never contacts a network.
"""

import argparse
import base64
import binascii
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

SCHEMA = "velkarion overlay capture v3"
CODEGEN_FOLDER = "cg18_0bea7895_gc%s_f0"
ARCH = "linux-x64"
RAM_BASE = 0x80000000
RAM_LIMIT = 0x80800000  # 8 MiB, the largest RAM
PLANES = (("kseg0", 0x80000000, ""), ("kuseg", 0x00000000, "seg-kuseg"), ("kseg1", 0xA0000000, "seg-kseg1"))


class BadRecord(Exception):
    pass


def log(msg):
    print("compile_overlays: " + msg, file=sys.stderr, flush=True)


def parse_hex_text(value, what):
    if not isinstance(value, str) or not value.startswith("0x") or len(value) != 10:
        raise BadRecord("%s is not an address: %r" % (what, value))
    try:
        return int(value[2:], 16)
    except ValueError:
        raise BadRecord("%s is not an address: %r" % (what, value))


def address_list(record, key):
    items = record.get(key)
    if not isinstance(items, list):
        raise BadRecord("%s is not a list" % key)
    return [parse_hex_text(v, key) for v in items]


def check_record(record):
    """The record's load address, bytes and entries per segment plane."""
    if not isinstance(record, dict):
        raise BadRecord("record is not an object")
    if record.get("schema") != SCHEMA:
        raise BadRecord("schema is %r" % (record.get("schema"),))
    load = parse_hex_text(record.get("load_addr"), "load_addr")
    size = record.get("size")
    guard = record.get("guard_bytes")
    if not isinstance(size, int) or isinstance(size, bool) or size <= 0:
        raise BadRecord("size is %r" % (size,))
    if guard not in (0, 4):
        raise BadRecord("guard_bytes is %r" % (guard,))
    if load % 4096 != 0 or load < RAM_BASE or load + size > RAM_LIMIT:
        raise BadRecord("0x%08X+%d lies outside guest RAM" % (load, size))
    text = record.get("bytes_b64")
    if not isinstance(text, str):
        raise BadRecord("bytes_b64 is not text")
    try:
        data = base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError, ValueError):
        raise BadRecord("bytes_b64 is not Base64")
    if len(data) != size:
        raise BadRecord("bytes_b64 holds %d bytes, size says %d" % (len(data), size))
    segments = record.get("dispatch_entry_segments")
    if not isinstance(segments, dict):
        raise BadRecord("dispatch_entry_segments is not an object")
    code_end = load + size - guard
    planes = {}
    for name, seg, _ in PLANES:
        listed = segments.get(name, [])
        if not isinstance(listed, list):
            raise BadRecord("%s is not a list" % name)
        entries = [parse_hex_text(v, name) for v in listed]
        for e in entries:
            if (e & 0xE0000000) != seg or not (load <= ((e & 0x1FFFFFFF) | RAM_BASE) < code_end) or e % 4:
                raise BadRecord("%s entry 0x%08X lies outside the record" % (name, e))
        planes[name] = sorted(set(entries))
    if not any(planes.values()):
        # Without planes the dispatch entries serve KSEG0; without dispatch
        # entries (code reached only from interpreted code) every executed
        # word that follows an unexecuted one is taken as an entry.
        entries = [e for e in address_list(record, "dispatch_entry_pcs") if load <= e < code_end]
        if not entries:
            executed = set(e for e in address_list(record, "executed_pcs") if load <= e < code_end)
            entries = [e for e in executed if e - 4 not in executed]
        planes["kseg0"] = sorted(set(entries))
    return load, data, planes


def inside(root, path):
    root = os.path.realpath(root)
    path = os.path.realpath(path)
    return path == root or path.startswith(root + os.sep)


def make_dirs(path):
    os.makedirs(path, mode=0o755, exist_ok=True)
    os.chmod(path, 0o755)


def compile_library(args, tier_dir, plane, seg, sub, load, data, entries, work):
    """Builds one library; returns "ok" or "skipped", raises on failure."""
    region = (load & 0x1FFFF000)
    ident = zlib.crc32(data) & 0xFFFFFFFF
    stem = "%08x_%08x" % (region, ident)
    folder = os.path.join(tier_dir, sub) if sub else tier_dir
    lib = os.path.join(folder, stem + ".so")
    ranges = os.path.join(folder, stem + ".ranges")
    if os.path.isfile(lib) and os.path.isfile(ranges):
        return "skipped"
    make_dirs(folder)
    bin_path = os.path.join(work, stem + ".bin")
    with open(bin_path, "wb") as f:
        f.write(data)
    cmd = [args.recompiler, "overlay", bin_path, "%08X" % load, work, "--segment", "%X" % seg,
           "--pair", "%08X%08X" % (region, ident), "--stem", stem]
    for e in entries:
        cmd += ["--entry", "%08X" % e]
    if args.compiler == "tcc":
        cmd.append("--c")
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise RuntimeError("recompiler failed for %s: %s" % (stem, run.stdout.strip()))
    source = os.path.join(work, stem + ".cpp")
    tmp_lib = os.path.join(folder, ".%s.so.tmp-%d" % (stem, os.getpid()))
    tmp_ranges = os.path.join(folder, ".%s.ranges.tmp-%d" % (stem, os.getpid()))
    if args.compiler == "tcc":
        cc = [args.tcc or "tcc", "-shared", "-fPIC", "-I", args.runtime_include, os.path.join(work, stem + ".c"),
              "-o", tmp_lib]
    else:
        cc = [args.gcc or "g++", "-shared", "-fPIC", "-O2", "-std=c++20", "-fvisibility=hidden",
              "-I", args.runtime_include, source, "-o", tmp_lib]
    try:
        build = subprocess.run(cc, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if build.returncode != 0:
            raise RuntimeError("%s failed for %s: %s" % (cc[0], stem, build.stdout.strip()[-2000:]))
        shutil.copyfile(os.path.join(work, stem + ".ranges"), tmp_ranges)
        os.chmod(tmp_ranges, 0o644)
        os.chmod(tmp_lib, 0o755)
        os.replace(tmp_ranges, ranges)
        os.replace(tmp_lib, lib)  # the library last
    finally:
        for p in (tmp_lib, tmp_ranges):
            if os.path.exists(p):
                os.unlink(p)
    return "ok"


def game_identity(args):
    run = subprocess.run([args.recompiler, "game-id", args.game_toml], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise RuntimeError("cannot read %s: %s" % (args.game_toml, run.stderr.strip()))
    parts = run.stdout.split()
    if len(parts) != 2 or len(parts[1]) != 8:
        raise RuntimeError("unexpected game-id output %r" % run.stdout)
    game_id, config_hash = parts
    if game_id in (".", "..") or "/" in game_id or "\\" in game_id or "\0" in game_id:
        raise RuntimeError("game id %r would leave the output folder; refused" % game_id)
    return game_id, config_hash.lower()


def main(argv):
    p = argparse.ArgumentParser(description="Compile captured guest overlays into native overlay libraries.")
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml", required=True)
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root", required=True)
    p.add_argument("--out-dir", required=True)
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    p.add_argument("--gcc")
    p.add_argument("--tcc")
    args = p.parse_args(argv)
    start = time.monotonic()
    ok = failed = skipped = 0

    def result(code):
        elapsed = int((time.monotonic() - start) * 1000)
        print("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d elapsed_ms=%d" % (ok, failed, skipped, elapsed),
              flush=True)
        return code

    out_dir = os.path.abspath(args.out_dir)
    try:
        game_id, config_hash = game_identity(args)
    except (RuntimeError, OSError) as e:
        log(str(e))
        failed = 1
        return result(1)
    tier_dir = os.path.join(out_dir, game_id, args.compiler, ARCH, CODEGEN_FOLDER % config_hash)
    if not inside(out_dir, tier_dir):
        log("cache folder %s lies outside %s; refused" % (tier_dir, out_dir))
        failed = 1
        return result(1)
    try:
        with open(args.captures, "rb") as f:
            records = json.loads(f.read().decode("utf-8"))
        if not isinstance(records, list):
            raise ValueError("the capture is not a JSON array")
    except (OSError, ValueError, UnicodeDecodeError) as e:
        log("cannot read %s: %s" % (args.captures, e))
        failed = 1
        return result(1)

    work = tempfile.mkdtemp(prefix="velk-overlays-")
    try:
        for index, record in enumerate(records):
            try:
                load, data, planes = check_record(record)
            except BadRecord as e:
                log("record %d: %s" % (index, e))
                failed += 1
                continue
            built_any = False
            for name, seg, sub in PLANES:
                entries = planes.get(name) or []
                if not entries:
                    continue
                built_any = True
                try:
                    outcome = compile_library(args, tier_dir, name, seg, sub, load, data, entries, work)
                except (RuntimeError, OSError) as e:
                    log("record %d (%s): %s" % (index, name, e))
                    failed += 1
                    continue
                if outcome == "ok":
                    ok += 1
                else:
                    skipped += 1
            if not built_any:
                skipped += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return result(0 if failed == 0 else 1)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
