"""Command line: bindgen --schema DIR [--schema DIR ...] --emit NAME --out DIR [--list]."""

import argparse
import os
import sys

from . import cxx
from .catalogue import Catalogue
from .emit_header import emit_header
from .emit_library import emit_description, emit_library, outputs
from .emit_module import emit_module
from .model import SchemaError
from .parser import parse_dir


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def generate(schema_dirs, name):
    libraries = [parse_dir(d) for d in schema_dirs]
    cat = Catalogue(libraries)
    if name not in cat.libraries:
        raise SchemaError(f"no schema directory holds library '{name}'")
    lib = cat.libraries[name]
    files = {f"include/{lib.cxx}/Types.h": emit_header(lib, cat),
             "src/Library.cpp": emit_library(lib),
             f"{lib.name}-description.json": emit_description(lib)}
    for m in lib.ordered_modules():
        files[f"src/{cxx.flat(m.cxx)}.cpp"] = emit_module(lib, m, cat)
    assert sorted(files) == sorted(outputs(lib))
    return lib, files


def main(argv=None):
    ap = argparse.ArgumentParser(prog="bindgen", description=__doc__)
    ap.add_argument("--schema", action="append", required=True, help="a library's schema directory")
    ap.add_argument("--emit", required=True, help="name of the library to generate")
    ap.add_argument("--out", help="output directory")
    ap.add_argument("--list", action="store_true", help="print the output files and stop")
    args = ap.parse_args(argv)
    try:
        lib, files = generate(args.schema, args.emit)
    except SchemaError as e:
        print(f"bindgen: {e}", file=sys.stderr)
        return 1
    if args.list:
        print(";".join(outputs(lib)))
        return 0
    if not args.out:
        ap.error("--out is required")
    for rel, text in files.items():
        write_file(os.path.join(args.out, rel), text)
    return 0
