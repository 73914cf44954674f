#!/usr/bin/env bash
# The platform's rooms (its sub-folders) include one another one way only.
# Each room's README.md says which rooms it may use ("May use: a, b." or
# "May use: no other room."); a file of a room that includes a room its
# README does not name, or a file of the top level (platform/*.h: only the
# start-up knows every room), fails the check, and so does a circle among
# the rooms whatever the READMEs say. Prints the include matrix: for each
# room, the includes of each room its files hold.
#
#   rooms_check.sh SOURCE_DIR    checks SOURCE_DIR/platform
#   rooms_check.sh --self-test   checks that broken trees are caught
set -u

check() {
    local plat=$1/platform
    local -a rooms=()
    local d
    for d in "$plat"/*/; do
        [ -f "$d/README.md" ] || { echo "rooms: ${d%/} has no README.md"; return 1; }
        rooms+=("$(basename "$d")")
    done
    [ ${#rooms[@]} -gt 0 ] || { echo "rooms: no rooms under $plat"; return 1; }

    local -A count=() allowed=() edge=()
    local fail=0 r s f n inc
    for r in "${rooms[@]}"; do
        local uses
        uses=$(grep -m1 '^May use:' "$plat/$r/README.md" | sed 's/^May use://; s/[.,]/ /g')
        [ -n "$uses" ] || { echo "rooms: $r/README.md has no 'May use:' line"; fail=1; }
        for s in $uses; do allowed[$r,$s]=1; done
        for f in "$plat/$r"/*.h "$plat/$r"/*.cpp; do
            [ -f "$f" ] || continue
            while IFS= read -r inc; do
                s=${inc#platform/}
                if [ "$s" = "${s#*/}" ]; then
                    echo "rooms: ${f#$1/} includes the top level: $inc"
                    fail=1
                    continue
                fi
                s=${s%%/*}
                count[$r,$s]=$((${count[$r,$s]:-0} + 1))
                [ "$s" = "$r" ] && continue
                edge[$r,$s]=1
                if [ -z "${allowed[$r,$s]:-}" ]; then
                    echo "rooms: ${f#$1/} includes $inc, and $r may not use $s"
                    fail=1
                fi
            done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(platform\/[^"]*\)".*/\1/p' "$f")
        done
    done

    # A circle: some room reaches itself through the rooms it includes.
    local -A reach=()
    for r in "${rooms[@]}"; do
        for s in "${rooms[@]}"; do [ -n "${edge[$r,$s]:-}" ] && reach[$r,$s]=1; done
    done
    local k
    for k in "${rooms[@]}"; do
        for r in "${rooms[@]}"; do
            [ -n "${reach[$r,$k]:-}" ] || continue
            for s in "${rooms[@]}"; do [ -n "${reach[$k,$s]:-}" ] && reach[$r,$s]=1; done
        done
    done
    for r in "${rooms[@]}"; do
        if [ -n "${reach[$r,$r]:-}" ]; then
            echo "rooms: $r is in a circle of includes"
            fail=1
        fi
    done

    # Bottom room first: by how many rooms each reaches.
    local -a order=()
    mapfile -t order < <(for r in "${rooms[@]}"; do
        n=0
        for s in "${rooms[@]}"; do [ -n "${reach[$r,$s]:-}" ] && n=$((n + 1)); done
        echo "$n $r"
    done | sort -n -k1,1 -k2,2 | cut -d' ' -f2)
    rooms=("${order[@]}")
    printf '%-10s' "includes"
    for s in "${rooms[@]}"; do printf '%9s' "$s"; done
    echo
    for r in "${rooms[@]}"; do
        printf '%-10s' "$r"
        for s in "${rooms[@]}"; do
            n=${count[$r,$s]:-0}
            [ "$n" = 0 ] && n=-
            printf '%9s' "$n"
        done
        echo
    done
    return $fail
}

room() { # room TREE NAME USES: a room with a README
    mkdir -p "$1/platform/$2"
    echo "May use: $3." >"$1/platform/$2/README.md"
}

self_test() {
    local t
    t=$(mktemp -d) || return 1
    trap 'rm -rf "$t"' RETURN
    local bad=0
    expect() { # expect STATUS WHAT TREE
        check "$3" >"$t/out" 2>&1
        local got=$?
        if [ $got -ne "$1" ]; then
            echo "self-test: $2: status $got, expected $1"
            cat "$t/out"
            bad=1
        fi
    }
    room "$t/good" low "no other room"
    room "$t/good" high low
    echo '#include "platform/low/a.h"' >"$t/good/platform/high/b.cpp"
    echo '#include "platform/low/a.h"' >"$t/good/platform/low/a.cpp"
    expect 0 "one way" "$t/good"

    cp -r "$t/good" "$t/down"
    echo '  #  include "platform/high/b.h" // x' >>"$t/down/platform/low/a.cpp"
    expect 1 "a lower room including a higher one" "$t/down"

    cp -r "$t/good" "$t/top"
    echo '#include "platform/pc.h"' >"$t/top/platform/low/c.h"
    expect 1 "a room including the top level" "$t/top"

    room "$t/circle" low high
    room "$t/circle" high low
    echo '#include "platform/high/b.h"' >"$t/circle/platform/low/a.cpp"
    echo '#include "platform/low/a.h"' >"$t/circle/platform/high/b.cpp"
    expect 1 "a circle the READMEs allow" "$t/circle"

    cp -r "$t/good" "$t/nosay"
    echo "The room." >"$t/nosay/platform/high/README.md"
    expect 1 "a README without its uses" "$t/nosay"
    return $bad
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
else
    check "${1:?usage: rooms_check.sh SOURCE_DIR | --self-test}"
fi
