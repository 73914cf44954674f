#!/usr/bin/env bash
# docs/design.md names only what is in the tree, so it cannot drift from the
# code unnoticed. Of what it writes in backticks:
#   `name()`, `Class::name()`, `ns::name()`   a function: the name followed by
#                                          "(" in a source file (qualified: the
#                                          qualified name, or the name in a file
#                                          that holds that class or namespace)
#   `dir/file.cpp`, `dir/`                 a path from the top of the tree
#   `file.cpp` (.h .md .sh .txt)           a file somewhere in the tree
#   `NAME`, `ns::NAME`                     a word of a source file, a README.md
#                                          or a CMakeLists.txt
# Anything else in backticks (values, settings with their values, texts) is
# not looked at; nor is a path that starts with "/" (the host's). In a drawing
# (a fenced block) every `name()` and every `dir/file.ext` is checked the same
# way, and every relative link must lead to a file.
#
#   design_check.sh SOURCE_DIR    checks SOURCE_DIR/docs/design.md
#   design_check.sh --self-test   checks that broken documents are caught
set -u

CODE_DIRS="platform screen slice serial bbsdata framework door tools bench tests"

# tree ROOT TEST...: the files of the tree (not its build folders) that pass.
tree() {
    local root=$1
    shift
    find "$root" \( -name '.git' -o -name 'build*' \) -prune -o -type f \( "$@" \) -print
}

check() {
    local root=$1 doc=$1/docs/design.md
    [ -f "$doc" ] || { echo "design: no $doc"; return 1; }
    local -a src=()
    local d
    for d in $CODE_DIRS; do
        [ -d "$root/$d" ] && mapfile -t -O ${#src[@]} src < <(find "$root/$d" -name '*.h' -o -name '*.cpp')
    done
    local -a words=("${src[@]}")
    mapfile -t -O ${#words[@]} words < <(tree "$root" \( -name README.md -o -name CMakeLists.txt \))

    local fail=0 n=0 t name qual
    found_call() { grep -qE "(^|[^A-Za-z0-9_])$1[[:space:]]*\\(" "${@:2}" 2>/dev/null; }
    fn() { # fn TOKEN: a function
        name=${1%%(*}
        if [[ $name == *::* ]]; then
            qual=${name%::*}
            qual=${qual##*::}
            name=${name##*::}
            grep -qF "$qual::$name(" "${src[@]}" && return 0
            local -a holders=()
            mapfile -t holders < <(grep -lE "(namespace|struct|class)[[:space:]]+$qual\\b" "${src[@]}")
            [ ${#holders[@]} -gt 0 ] || return 1
            if grep -qE "namespace[[:space:]]+$qual\\b" "${holders[@]}"; then
                found_call "$name" "${src[@]}"
            else
                found_call "$name" "${holders[@]}"
            fi
        else
            found_call "$name" "${src[@]}"
        fi
    }
    look() { # look TOKEN WHERE
        t=$1
        n=$((n + 1))
        if [[ $t =~ ^([A-Za-z_][A-Za-z0-9_]*::)*~?[A-Za-z_][A-Za-z0-9_]*\(.*\)$ ]]; then
            fn "$t" || { echo "design: $2 names $t, which no source file has"; fail=1; }
        elif [[ $t =~ ^[A-Za-z0-9_.][A-Za-z0-9_.-]*(/[A-Za-z0-9_.-]+)*/?$ && $t == */* ]]; then
            [ -e "$root/$t" ] || { echo "design: $2 names $t, which is not in the tree"; fail=1; }
        elif [[ $t =~ ^[A-Za-z0-9_-]+\.(cpp|h|md|sh|txt)$ ]]; then
            [ -n "$(tree "$root" -name "$t")" ] ||
                { echo "design: $2 names $t, which is nowhere in the tree"; fail=1; }
        elif [[ $t =~ ^([A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*$ ]]; then
            grep -qw -- "${t##*::}" "${words[@]}" ||
                { echo "design: $2 names $t, which no source file, README or CMakeLists.txt has"; fail=1; }
        else
            n=$((n - 1))
        fi
    }

    local line no=0 fenced=0 span
    while IFS= read -r line; do
        no=$((no + 1))
        if [[ $line == '```'* ]]; then
            fenced=$((1 - fenced))
            continue
        fi
        if [ $fenced = 1 ]; then
            while read -r span; do
                [ -n "$span" ] && look "$span" "line $no (drawing)"
            done < <(grep -oE '([A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*\(\)|[a-z]+(/[A-Za-z0-9_.-]+)*/[A-Za-z0-9_-]+\.(cpp|h|md|sh)' <<<"$line")
            continue
        fi
        while read -r span; do
            span=${span#\`}
            span=${span%\`}
            [ -n "$span" ] && look "$span" "line $no"
        done < <(grep -oE '`[^`]+`' <<<"$line")
        while read -r span; do
            span=${span#](}
            span=${span%)}
            span=${span%%#*}
            [ -z "$span" ] && continue
            [[ $span == *://* ]] && continue
            n=$((n + 1))
            [ -e "$root/docs/$span" ] || { echo "design: line $no links to $span, which is not there"; fail=1; }
        done < <(grep -oE '\]\([^)]+\)' <<<"$line")
    done <"$doc"
    echo "design: $n names looked up in docs/design.md"
    return $fail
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
    mkdir -p "$t/good/platform/low" "$t/good/docs"
    cat >"$t/good/platform/low/a.cpp" <<'EOF'
namespace pc { struct Line { void flush(); }; int LIMIT_MS = 3; }
void pc::Line::flush() {}
int startAll(int n) { return n; }
EOF
    echo '# low' >"$t/good/platform/low/README.md"
    echo 'other' >"$t/good/docs/other.md"
    cat >"$t/good/docs/design.md" <<'EOF'
`startAll()` in `platform/low/a.cpp` (`a.cpp`, in `platform/low/`) calls
`pc::Line::flush()` and `pc::startAll()` within `LIMIT_MS`; `PC_X=1,telnet`
and `/bin/sh` are not looked up; see [the other](other.md).
```
startAll()  platform/low/a.cpp  Line::flush()
```
EOF
    expect 0 "a document that matches" "$t/good"

    local what
    for what in "gone() a function" "platform/low/b.cpp a path" "b.cpp a file" \
        "Line::gone() a member" "Gone::flush() a class" "NO_SUCH a word"; do
        cp -r "$t/good" "$t/bad"
        echo "\`${what%% *}\`" >>"$t/bad/docs/design.md"
        expect 1 "${what#* } that is not there" "$t/bad"
        rm -rf "$t/bad"
    done
    cp -r "$t/good" "$t/bad"
    printf '```\n  gone()\n```\n' >>"$t/bad/docs/design.md"
    expect 1 "a function in a drawing that is not there" "$t/bad"
    rm -rf "$t/bad"
    cp -r "$t/good" "$t/bad"
    echo "[x](nothere.md)" >>"$t/bad/docs/design.md"
    expect 1 "a link that leads nowhere" "$t/bad"
    return $bad
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit $?
fi
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR | --self-test" >&2; exit 2; }
check "$1"
