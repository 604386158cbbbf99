"""Command line: bindgen --schema DIR [--schema DIR ...] --emit NAME (--out DIR [--list] | --wsdl DIR),
or bindgen --schema DIR [--schema DIR ...] --catalog FILE."""

import argparse
import os
import sys

from . import names
from .catalogue import Catalogue
from .defaults import fill_defaults
from .describe import emit_description
from .emit_catalog import emit_catalog
from .emit_header import emit_header
from .emit_library import emit_library
from .emit_module import emit_module
from .emit_wsdl import emit_wsdl_files
from .model import SchemaError
from .parser import parse_dir
from .validate import validate


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def load(schema_dirs, name):
    """Parses every directory, links, completes and checks them; returns the library `name`."""
    cat = Catalogue([parse_dir(d) for d in schema_dirs])
    fill_defaults(cat)
    validate(cat)
    if name not in cat.libraries:
        raise SchemaError(f"no schema directory holds library '{name}'")
    return cat.libraries[name]


def load_all(schema_dirs):
    """Every library of the directories, linked, completed and checked."""
    cat = Catalogue([parse_dir(d) for d in schema_dirs])
    fill_defaults(cat)
    validate(cat)
    return cat


def emitters(lib):
    """Output file (relative to the output directory) -> function making its text."""
    files = {names.header_file(lib): lambda: emit_header(lib),
             names.library_source(): lambda: emit_library(lib),
             names.description_file(lib): lambda: emit_description(lib)}
    for m in lib.ordered_modules():
        files[names.module_source(m)] = lambda m=m: emit_module(lib, m)
    return files


def generate(schema_dirs, name):
    lib = load(schema_dirs, name)
    return lib, {rel: emit() for rel, emit in emitters(lib).items()}


def main(argv=None):
    ap = argparse.ArgumentParser(prog="bindgen", description=__doc__)
    ap.add_argument("--schema", action="append", required=True, help="a library's schema directory")
    ap.add_argument("--emit", help="name of the library to generate")
    ap.add_argument("--out", help="output directory")
    ap.add_argument("--list", action="store_true", help="print the output files and stop")
    ap.add_argument("--wsdl", help="write the library's WSDL and XSD files into this directory instead")
    ap.add_argument("--catalog", help="write the message catalog of every library's faults into this file instead")
    args = ap.parse_args(argv)
    if args.catalog:
        try:
            text = emit_catalog(load_all(args.schema))
        except SchemaError as e:
            print(f"bindgen: {e}", file=sys.stderr)
            return 1
        write_file(args.catalog, text)
        return 0
    if not args.emit:
        ap.error("--emit or --catalog is required")
    if not args.list and not args.out and not args.wsdl:
        ap.error("--out or --wsdl is required")
    try:
        if args.wsdl:
            wsdl_files = emit_wsdl_files(load(args.schema, args.emit))
            for rel, text in wsdl_files.items():
                write_file(os.path.join(args.wsdl, rel), text)
            return 0
        if args.list:
            print(";".join(emitters(load(args.schema, args.emit))))
            return 0
        lib, files = generate(args.schema, args.emit)
    except SchemaError as e:
        print(f"bindgen: {e}", file=sys.stderr)
        return 1
    for rel, text in files.items():
        write_file(os.path.join(args.out, rel), text)
    return 0
