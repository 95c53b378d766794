#!/usr/bin/env bash
# The manual pages as built: lint-clean, and complete. Each page documents every option its
# program's --help names, and vestrel(1) exactly the options the bash completion offers. Each
# program's --help fits an 80-column terminal.
#
# Usage: check-man-pages.sh MAN_DIR COMPLETION_FILE VESTREL HANDSET_SIM MAKE_IMAGES
set -euo pipefail
man_dir=$1
completion=$2
declare -A program=([vestrel]=$3 [handset-sim]=$4 [make-images]=$5)
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

for page in vestrel handset-sim make-images; do
    file="$man_dir/$page.1"
    [ -f "$file" ] || { fail "$file was not built"; continue; }
    [ -f "$file.gz" ] || fail "$file.gz was not built"
    if command -v mandoc >/dev/null 2>&1; then
        out=$(mandoc -T lint "$file" 2>&1) || true
    else
        out=$(groff -ww -z -t -man "$file" 2>&1) || true
    fi
    [ -z "$out" ] || fail "$page.1 is not lint-clean:"$'\n'"$out"
    grep -q '@[A-Z_]*@' "$file" && fail "$page.1 has a placeholder left"
done

# The long options named in a page's OPTIONS section.
page_options() {
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | grep -oE '\\-\\-[a-z]([a-z]|\\-)*' | sed 's/\\-/-/g' | sort -u
}

documented=$(page_options "$man_dir/vestrel.1")
# shellcheck source=/dev/null
offered=$(bash -c 'source "$1"; COMP_WORDS=(vestrel --); COMP_CWORD=1; _vestrel
                   printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" | sort -u)
[ -n "$offered" ] || fail "the completion offers no options"
if [ "$documented" != "$offered" ]; then
    fail "vestrel(1) and the completion differ:"$'\n'"$(diff <(echo "$documented") <(echo "$offered"))"
fi

for page in vestrel handset-sim make-images; do
    documented=$(page_options "$man_dir/$page.1")
    for option in $("${program[$page]}" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qx -- "$option" <<<"$documented" || fail "$page(1) does not document $option"
    done
done
# --help fits the classic 80 columns (counted in characters: the help holds UTF-8 dashes).
for page in vestrel handset-sim make-images; do
    wide=$("${program[$page]}" --help | LC_ALL=C.UTF-8 bash -c \
        'while IFS= read -r l; do [ ${#l} -le 80 ] || printf "  %d: %s\n" ${#l} "$l"; done')
    [ -z "$wide" ] || fail "$page --help has lines wider than 80 columns:"$'\n'"$wide"
done
exit $status
