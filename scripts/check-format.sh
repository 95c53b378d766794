#!/usr/bin/env bash
# Checks that every tracked C++ source and header follows .clang-format; lists those that do not
# and fails. Nothing is changed: run clang-format -i on the files listed to fix them.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format not found" >&2; exit 2; }

differing=()
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        differing+=("$file")
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')

if [[ ${#differing[@]} -ne 0 ]]; then
    printf '%s\n' "${differing[@]}"
    echo "check-format: ${#differing[@]} file(s) differ from .clang-format" >&2
    exit 1
fi
echo "check-format: clean"
