#!/usr/bin/env bash
# Runs clang-tidy, with the checks in .clang-tidy, over the program's sources as the host build
# compiles them, and fails on any finding. The Win32 sources are left out: they do not compile on
# the host.
#
#   scripts/check-tidy.sh            every source under src/
#   scripts/check-tidy.sh DIR...     only the sources, and headers, under these folders
#
# Needs a configured host build (cmake --preset host) for its compile_commands.json; BUILD_DIR
# names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
command -v run-clang-tidy >/dev/null || { echo "check-tidy: run-clang-tidy (clang-tidy) not found" >&2; exit 2; }
build=${BUILD_DIR:-build/host}

if [[ ! -f $build/compile_commands.json ]]; then
    echo "check-tidy: no $build/compile_commands.json; run: cmake --preset host" >&2
    exit 2
fi

dirs=("$@")
if [[ ${#dirs[@]} -eq 0 ]]; then
    dirs=(src)
fi
# Folders as regular expressions over absolute paths; the Win32 sources never match.
alternatives=""
for dir in "${dirs[@]}"; do
    dir=${dir%/}
    alternatives+="${alternatives:+|}$(printf '%s' "$root/$dir/" | sed 's/[.[\*^$()+?{|]/\\&/g')"
done
files="^(?!$root/src/platform/win32/)($alternatives)"
headers="^($alternatives)"

output=$(mktemp)
trap 'rm -f "$output"' EXIT
# run-clang-tidy's own status only tells of files clang-tidy could not process; findings are
# counted from its output.
status=0
run-clang-tidy -p "$build" -quiet -j "$(nproc)" -header-filter "$headers" "$files" >"$output" 2>/dev/null ||
    status=$?

# run-clang-tidy always asks for colours; they are taken out before the findings are read. A
# header's findings are reported once for every source that includes it.
sed -i 's/\x1b\[[0-9;]*m//g' "$output"
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$output" | sort -u || true)
if [[ -n $findings ]]; then
    printf '%s\n' "$findings" | sed "s|^$root/||"
    echo "check-tidy: $(printf '%s\n' "$findings" | wc -l) finding(s)" >&2
    exit 1
fi
if [[ $status -ne 0 ]]; then
    grep -v '^clang-tidy-' "$output" | tail -n 40 >&2 || true
    echo "check-tidy: clang-tidy failed on some files" >&2
    exit 1
fi
echo "check-tidy: clean"
