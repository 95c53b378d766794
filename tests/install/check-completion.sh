#!/usr/bin/env bash
# The bash completion of vestrel: options, then what each option's value can be.
#
# Usage: check-completion.sh COMPLETION_FILE
set -euo pipefail
export LC_ALL=C
# shellcheck source=/dev/null
source "$1"
status=0
work=$(mktemp -d "${TMPDIR:-/tmp}/vestrel-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/images/set1" "$work/images/set2"
touch "$work/images/notes.txt" "$work/run.log"

# complete WORD...: the replies for the last word, one per line, sorted.
complete_line() {
    COMP_WORDS=(vestrel "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _vestrel
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
expect() {
    local name=$1 want=$2
    shift 2
    local got
    got=$(complete_line "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: $name: vestrel $*<TAB>" >&2
        diff <(echo "$want") <(echo "$got") >&2 || true
        status=1
    fi
}

expect "options by prefix" $'--device' --dev
expect "options starting with --s" $'--silence-limit\n--skip-programmer\n--strict' --s
expect "--un completes --unattended" $'--unattended' --un
expect "options starting with --tr" $'--trace\n--trace-bytes' --tr
expect "images: directories only" $"$work/images/set1"$'\n'"$work/images/set2" --images "$work/images/"
expect "log: files" $"$work/run.log" --log "$work/ru"
expect "trace: files and directories" $"$work/images"$'\n'"$work/run.log" --trace "$work/"
expect "device: any path when no tty matches" $"$work/run.log" --device "$work/run"
expect "silence limit: a number, nothing offered" "" --silence-limit ""
expect "nothing after --version" "" --version --
expect "options after a value, --identify no more" $'--images' --device /dev/null --i
expect "one face only: no --terminal after --yes" "" --yes --te
expect "one face only: no --unattended after --terminal" "" --terminal --un
expect "nothing after --" "" -- --
expect "one partial run only: no --skip-programmer after --flash-image-only" "" --flash-image-only --sk
expect "one partial run only: no --flash-image-only after --skip-programmer" "" --skip-programmer --fl
expect "no option of the bench after one of a single run" "" --device /dev/null --us
expect "after --bench: its own options, --bench once" $'--bench-devices' --bench --bench
expect "after --bench: no option of a single run" "" --bench --dev
expect "after --bench: no --unattended, --yes still" $'--yes' --bench --y
expect "bench devices: directories only" $"$work/images/set1"$'\n'"$work/images/set2" --bench --bench-devices "$work/images/"

# With an empty word, --device offers only the serial devices present, by-id names first.
got=$(complete_line --device "")
while read -r path; do
    [ -z "$path" ] && continue
    case $path in
        /dev/serial/by-id/* | /dev/wceusbsh001 | /dev/ttyUSB* | /dev/ttyACM*) ;;
        *)
            echo "FAIL: --device offers $path" >&2
            status=1
            ;;
    esac
done <<<"$got"

complete -p vestrel | grep -q -- '-F _vestrel' || {
    echo "FAIL: the completion is not registered for vestrel" >&2
    status=1
}
exit $status
