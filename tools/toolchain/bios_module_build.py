#!/usr/bin/env python3
"""Builds a BIOS module: recompiles a player's BIOS dump into a shared
library that the runtime loads as a BIOS backend.

Run by the runtime (never through a shell) as

  bios_module_build.py --dump FILE --toolchain DIR --stem STEM --out MODULE
                       --flavor 0 --arch-abi linux-x64 --compiler gcc|tcc
                       [--tcc PATH] [--gcc PATH]

The recompiler needs to know where the image's code is entered and where
its kernel and shell run: DIR/bios/STEM.desc describes that, one
recompiler option per line ("entry BFC00000", "shell 30000:1000:70000",
"deliver-event-ret BFC00170", "id SCPH-5500"; "#" starts a comment). An
image without a descriptor is refused.

Steps, each announced on its own line for the runtime's progress display:
"dump:" (reading the image), "emit:" (DIR/velkarion-bios, the recompiler in
its module flavour), "compile:" (the system C++ compiler), "self-check:"
(the module's exports), then the module is moved into place and
"PSX_BIOS_MODULE_PUBLISHED" is printed. Nothing here uses the network.
"""
import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

MODULE_ABI = 1
CODEGEN_HASH = 0x0BEA7895
IMAGE_BYTES = 524288
OPTIONS = {"entry", "kernel", "kernel-segment", "shell", "patch", "deliver-event-ret", "id"}


def fail(step, message, code):
    print("%s %s" % (step, message), flush=True)
    sys.exit(code)


def read_descriptor(path):
    args = []
    image_id = None
    with open(path, "r", encoding="ascii") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 2 or parts[0] not in OPTIONS:
                fail("dump:", "%s line %d: expected '<option> <value>' with an option of %s"
                     % (path, number, ", ".join(sorted(OPTIONS))), 3)
            if parts[0] == "id":
                image_id = parts[1]
            else:
                args += ["--" + parts[0], parts[1]]
    if not any(a == "--entry" for a in args):
        fail("dump:", "%s names no entry point" % path, 3)
    return args, image_id


def display_name(stem):
    # "SCPH5500" is shown as "SCPH-5500".
    if stem.startswith("SCPH") and len(stem) > 4 and "-" not in stem:
        return "SCPH-" + stem[4:]
    return stem


def main():
    p = argparse.ArgumentParser(description="Build a BIOS module from a BIOS dump.")
    p.add_argument("--dump", required=True)
    p.add_argument("--toolchain", required=True)
    p.add_argument("--stem", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--flavor", required=True)
    p.add_argument("--arch-abi", required=True)
    p.add_argument("--compiler", required=True, choices=["gcc", "tcc"])
    p.add_argument("--tcc")
    p.add_argument("--gcc")
    a = p.parse_args()

    if a.flavor != "0":
        fail("dump:", "flavour %s is not built by this toolchain (only 0)" % a.flavor, 2)
    if a.arch_abi != "linux-x64":
        fail("dump:", "architecture %s is not built by this toolchain (only linux-x64)" % a.arch_abi, 2)
    if not a.stem.isalnum():
        fail("dump:", "bad stem %r" % a.stem, 2)
    try:
        with open(a.dump, "rb") as f:
            image = f.read(IMAGE_BYTES + 1)
    except OSError as e:
        fail("dump:", "cannot read %s: %s" % (a.dump, e.strerror), 2)
    if len(image) != IMAGE_BYTES:
        fail("dump:", "%s holds %d bytes, not %d" % (a.dump, len(image), IMAGE_BYTES), 2)
    descriptor = os.path.join(a.toolchain, "bios", a.stem + ".desc")
    if not os.path.isfile(descriptor):
        fail("dump:", "no descriptor for %s (%s): this toolchain cannot recompile that image" % (a.stem, descriptor), 3)
    desc_args, image_id = read_descriptor(descriptor)
    print("dump: %s, %d bytes, descriptor %s" % (a.stem, len(image), descriptor), flush=True)

    if a.compiler == "tcc":
        fail("compile:", "tcc cannot compile the C++ BIOS backend; name a C++ compiler in compiler.txt or put g++ on PATH", 4)
    cxx = "g++"
    if a.gcc:
        # compiler.txt names a C compiler; its C++ sibling builds the module.
        head, name = os.path.split(a.gcc)
        sibling = os.path.join(head, name.replace("gcc", "g++").replace("clang", "clang++")) if "++" not in name else a.gcc
        cxx = sibling if os.path.isfile(sibling) else "g++"

    recompiler = os.path.join(a.toolchain, "velkarion-bios")
    include = os.path.join(a.toolchain, "include")
    work = tempfile.mkdtemp(prefix="bios_module_")
    try:
        emit = [recompiler, "bios", a.dump, work] + desc_args + ["--id", image_id or display_name(a.stem), "--module"]
        print("emit: %s" % " ".join(emit[:1] + ["bios", a.stem]), flush=True)
        r = subprocess.run(emit, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in r.stdout.splitlines():
            print("emit: " + line, flush=True)
        if r.returncode != 0:
            fail("emit:", "the recompiler failed (status %d)" % r.returncode, 5)

        tmp = a.out + ".tmp"
        compile_cmd = [cxx, "-std=c++20", "-O1", "-shared", "-fPIC", "-fvisibility=hidden", "-I", include,
                       "-o", tmp, os.path.join(work, "bios_code.cpp"), os.path.join(work, "bios_tables.cpp")]
        print("compile: %s -O1 (%s)" % (cxx, a.stem), flush=True)
        try:
            r = subprocess.run(compile_cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        except OSError as e:
            fail("compile:", "cannot run %s: %s" % (cxx, e.strerror), 6)
        for line in r.stdout.splitlines():
            print("compile: " + line, flush=True)
        if r.returncode != 0:
            if os.path.exists(tmp):
                os.unlink(tmp)
            fail("compile:", "the compiler failed (status %d)" % r.returncode, 6)

        lib = ctypes.CDLL(os.path.abspath(tmp))
        for name in ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
                     "psx_bios_module_backend"):
            if not hasattr(lib, name):
                os.unlink(tmp)
                fail("self-check:", "export %s missing" % name, 7)
        lib.psx_bios_module_abi.restype = ctypes.c_uint32
        lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
        abi, cg = lib.psx_bios_module_abi(), lib.psx_bios_module_codegen_hash()
        if abi != MODULE_ABI or cg != CODEGEN_HASH:
            os.unlink(tmp)
            fail("self-check:", "ABI %d, codegen hash %08x (want %d, %08x)" % (abi, cg, MODULE_ABI, CODEGEN_HASH), 7)
        print("self-check: exports present, ABI %d, codegen hash %08x" % (abi, cg), flush=True)
        os.chmod(tmp, 0o755)
        os.replace(tmp, a.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PSX_BIOS_MODULE_PUBLISHED %s" % a.out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
