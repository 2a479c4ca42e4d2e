#!/usr/bin/env python3
"""Soak the built Brevanto_DI against a misbehaving election server on 127.0.0.1: the entry
point of the chaos_soak package beside this file (see chaos_soak.md)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from chaos_soak.cli import main  # noqa: E402 (after the path it is found on)

if __name__ == "__main__":
    sys.exit(main())
