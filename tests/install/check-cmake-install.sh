#!/usr/bin/env bash
# `cmake --install` of a build tree, whole and by component: every file lands where a Linux
# system looks for it, and each component brings its own files and no others.
#
# Usage: check-cmake-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
status=0
work=$(mktemp -d "${TMPDIR:-/tmp}/vestrel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    status=1
}

vestrel_files="bin/vestrel
lib/udev/rules.d/60-vestrel-handset.rules
share/bash-completion/completions/vestrel
share/doc/vestrel/LICENSE
share/doc/vestrel/README.md
share/doc/vestrel/changelog.gz
share/doc/vestrel/copyright
share/doc/vestrel/linux.md
share/man/man1/vestrel.1.gz"
simulator_files="bin/handset-sim
bin/make-images
share/doc/vestrel-handset-sim/README.md
share/doc/vestrel-handset-sim/changelog.gz
share/doc/vestrel-handset-sim/copyright
share/man/man1/handset-sim.1.gz
share/man/man1/make-images.1.gz"

# installed PREFIX: the files under PREFIX, relative, sorted.
installed() { (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort; }

for case in all vestrel simulator; do
    prefix="$work/$case"
    args=(--prefix "$prefix")
    if [ "$case" = all ]; then args+=(--strip); else args+=(--component "$case"); fi
    if ! cmake --install "$build" "${args[@]}" >"$work/$case.log" 2>&1; then
        cat "$work/$case.log" >&2
        fail "cmake --install ${args[*]} failed"
        continue
    fi
    case $case in
        all) want=$(printf '%s\n%s\n' "$vestrel_files" "$simulator_files" | LC_ALL=C sort) ;;
        vestrel) want=$vestrel_files ;;
        simulator) want=$simulator_files ;;
    esac
    got=$(installed "$prefix")
    if [ "$got" != "$want" ]; then
        fail "component $case installs other files than expected:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
    fi
done

# The installed programs run from the prefix and know their version; man finds the page.
for program in vestrel handset-sim make-images; do
    got=$("$work/all/bin/$program" --version 2>&1) || fail "$program --version failed"
    [ "$got" = "$program $version" ] || fail "$program --version printed '$got'"
done
if command -v readelf >/dev/null 2>&1; then
    for program in vestrel handset-sim make-images; do
        sections=$(readelf -S --wide "$work/all/bin/$program")
        if grep -qE '\.symtab|\.comment' <<<"$sections"; then fail "--strip left symbols or notes in $program"; fi
    done
fi
if [ -x "$work/all/bin/vestrel" ]; then
    perm=$(stat -c %a "$work/all/lib/udev/rules.d/60-vestrel-handset.rules")
    [ "$perm" = 644 ] || fail "the udev rule is installed with mode $perm"
fi
# The documentation is the user's: how to flash, not how to build and test.
if [ -f "$work/all/share/doc/vestrel/README.md" ]; then
    grep -q "vestrel --identify" "$work/all/share/doc/vestrel/README.md" ||
        fail "the installed README.md does not tell the user how to find the handset"
    if grep -qE "test-all\.sh|ctest|cmake --preset" "$work/all/share/doc/vestrel/README.md"; then
        fail "the installed README.md is the developers' one"
    fi
fi
if command -v man >/dev/null 2>&1; then
    MANPATH="$work/all/share/man" man -w vestrel 2>/dev/null | grep -q "$work/all/share/man/man1/vestrel.1.gz" ||
        fail "man does not find the installed vestrel(1)"
fi
exit $status
