#!/usr/bin/env python3
"""Generates a type library from schema files; see README.md."""
import sys

from bindgen.main import main

sys.exit(main())
