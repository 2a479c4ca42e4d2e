#!/usr/bin/env bash
# Formats every C++ file with clang-format; `--check` changes nothing and fails on a file that
# is not formatted. As a pre-commit hook: ln -s ../../scripts/format.sh .git/hooks/pre-commit
# (the hook runs with --check).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
mode=(-i)
if [ "${1:-}" = "--check" ] || [ "$(basename "$0")" = "pre-commit" ]; then
    mode=(--dry-run --Werror)
fi
find src tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 -r clang-format "${mode[@]}"
[ "${mode[0]}" = "-i" ] || echo "clang-format: clean"
