#!/usr/bin/env bash
# The Debian packages from build to removal, on this machine: builds them (preset package),
# checks them with lintian, installs them with dpkg, runs the installed programs (the version,
# then the demo: the installed vestrel flashes the installed simulated handset), purges them and
# checks that no file of theirs is left.
#
# Usage: deb-roundtrip.sh SOURCE_DIR VERSION
# It changes the system's packages, so it needs root or password-less sudo (skipped with status
# 77 otherwise). Packages left from an earlier, interrupted run are purged first; whatever
# happens, the packages are purged again at the end.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
version=$2
packages=(vestrel vestrel-handset-sim)

for tool in dpkg dpkg-shlibdeps cpack; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: no $tool (not a Debian system, or scripts/install-deps.sh has not run)"
        exit 77
    fi
done
command -v lintian >/dev/null 2>&1 || { echo "FAIL: lintian is missing: run scripts/install-deps.sh" >&2; exit 1; }

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        SUDO=(sudo -n)
    else
        echo "skipped: installing packages needs root or password-less sudo"
        exit 77
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vestrel-deb.XXXXXX")
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
purge() {
    local package
    for package in "${packages[@]}"; do
        if dpkg-query -W "$package" >/dev/null 2>&1; then
            "${SUDO[@]}" env PATH="$PATH" dpkg --purge "$package" >>"$work/dpkg.log" 2>&1 || true
        fi
    done
}
cleanup() {
    purge
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for package in "${packages[@]}"; do
    if dpkg-query -W "$package" >/dev/null 2>&1; then
        echo "== $package is on the system from an earlier run: purging it first"
    fi
done
purge

echo "== building the packages (preset package)"
cd "$source_dir"
build=build/package
if ! { cmake --preset package && cmake --build --preset package -j "$(nproc)" &&
    rm -f "$build"/*.deb && cpack --preset package; } >"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    fail "the packages could not be built"
fi
debs=("$build/vestrel_${version}_"*.deb "$build/vestrel-handset-sim_${version}_"*.deb)
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || fail "no package $deb"
done

# The dependencies come from the binaries (dpkg-shlibdeps): the wizard's include ncurses.
for deb in "${debs[@]}"; do
    echo "   $(dpkg-deb -f "$deb" Package): Depends: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "$deb has no dependencies from its binaries"
done
dpkg-deb -f "${debs[0]}" Depends | grep -q 'libncursesw6' || fail "vestrel does not depend on ncurses"

echo "== lintian"
lintian_status=0
lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

# udev cannot be asked in a container: a stand-in udevadm records what the maintainer scripts
# ask of it, and fails as udevadm does when no udev daemon runs. The install and the removal
# must go through all the same.
mkdir "$work/bin"
cat >"$work/bin/udevadm" <<EOS
#!/bin/sh
echo "\$*" >>"$work/udevadm.log"
exit 1
EOS
chmod 755 "$work/bin/udevadm"
fake_path="$work/bin:$PATH"

echo "== dpkg -i"
"${SUDO[@]}" env PATH="$fake_path" dpkg -i "${debs[@]}" >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
for package in "${packages[@]}"; do
    installed "$package" || fail "$package is not installed"
done
grep -qx -- 'control --reload' "$work/udevadm.log" 2>/dev/null || fail "the installation did not reload udev's rules"
: >"$work/udevadm.log"

# Every file the packages brought (directories are shared with others).
dpkg -L "${packages[@]}" | while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then printf '%s\n' "$path"; fi
done >"$work/files"
for expected in /usr/bin/vestrel /usr/bin/handset-sim /usr/bin/make-images \
    /usr/share/man/man1/vestrel.1.gz /usr/share/man/man1/handset-sim.1.gz \
    /usr/share/bash-completion/completions/vestrel /usr/lib/udev/rules.d/60-vestrel-handset.rules \
    /usr/share/doc/vestrel/copyright /usr/share/doc/vestrel-handset-sim/copyright; do
    grep -qx "$expected" "$work/files" || fail "$expected is not in the packages"
done
echo "   $(wc -l <"$work/files") files installed"

echo "== the installed programs"
for program in vestrel handset-sim make-images; do
    got=$(/usr/bin/$program --version) || fail "$program --version failed"
    [ "$got" = "$program $version" ] || fail "$program --version printed '$got'"
    echo "   $got"
done
file /usr/bin/vestrel | grep -q ', stripped' || fail "/usr/bin/vestrel is not stripped"
if ldd /usr/bin/vestrel | grep -q libasan; then fail "/usr/bin/vestrel links AddressSanitizer"; fi

echo "== the demo against the installed programs"
set +e
# The run's default log goes to the test's own directory, not into the home.
XDG_STATE_HOME="$work/state" VESTREL_DEMO_BINDIR=/usr/bin bash scripts/demo.sh </dev/null 2>&1 | tee "$work/demo.log"
demo_status=${PIPESTATUS[0]}
set -e
[ "$demo_status" -eq 0 ] || fail "the demo ended with status $demo_status"
grep -q 'flashed byte for byte' "$work/demo.log" || fail "the demo did not end flashed byte for byte"
grep -Eq "vestrel: outcome success \(exit status 0\); log: $work/state/vestrel/[0-9T-]{19}_[^/ ]+\.log" "$work/demo.log" ||
    fail "the demo's run did not end with its outcome line naming the default log"
grep -q "using vestrel, handset-sim and make-images from /usr/bin" "$work/demo.log" ||
    fail "the demo did not use the installed programs"

echo "== dpkg --purge"
"${SUDO[@]}" env PATH="$fake_path" dpkg --purge "${packages[@]}" >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
grep -qx -- 'control --reload' "$work/udevadm.log" 2>/dev/null || fail "the removal did not reload udev's rules"
for package in "${packages[@]}"; do
    if dpkg-query -W "$package" >/dev/null 2>&1; then fail "dpkg still knows $package"; fi
done
left=0
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "left behind: $path" >&2
        left=1
    fi
done <"$work/files"
[ "$left" -eq 0 ] || fail "files of the packages are left after the purge"
echo "== installed, ran and removed without a trace"
