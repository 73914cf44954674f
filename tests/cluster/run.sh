#!/usr/bin/env bash
# The cluster test (make test-cluster): three machines as network namespaces
# on a bridge of their own, a replica-3 GlusterFS volume with the settings of
# docs/cluster.md, the volume mounted by FUSE on machines 1 and 2, and
# CLUSTER_NODES doors split over those two on one host tree, each caller
# leaving a sysop message and downloading its node's file by Zmodem. Every
# count, log line and message is checked; then the same with machine 2's
# mount killed mid-run, and with machine 2's link cut mid-run. After each
# fault the volume must heal within 60 s, and once machine 2's journal is
# replayed every download that arrived whole is counted and logged once,
# every message typed stored once.
#
#   run.sh BIN_DIR [NODES]      exit 0 passed, 1 failed, 77 cannot run here
#
# For measuring: QVCL_RUNS picks the runs after the local one (default
# "whole killed cut"), QVCL_VOLUME_OPTS adds volume options ("NAME=VALUE ...")
# after the guide's.
#
# Everything runs in a PID and mount namespace of its own, with a /run of
# its own: whatever happens to the test (a failure, a time-out, SIGKILL), its
# processes, mounts and namespaces end with it, and nothing of it is left on
# the host. Logs: BIN_DIR/../cluster-run/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:?usage: run.sh BIN_DIR [NODES]}" && pwd)
nodes=${2:-${CLUSTER_NODES:-20}}
work=$(dirname "$bin")/cluster-run

skip() {
    echo "cluster test skipped: $*"
    exit 77
}

if [ -z "${QVCL_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "it needs root (network and mount namespaces, FUSE)"
    for c in unshare nsenter ip mount umount glusterd gluster mount.glusterfs rz sz timeout; do
        command -v "$c" >/dev/null 2>&1 || skip "'$c' is not installed (scripts/setup.sh installs glusterfs-server and glusterfs-client)"
    done
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    [ -x "$bin/cluster_door" ] && [ -x "$bin/quarv" ] || skip "$bin holds no cluster_door or quarv (build first)"
    [ "$nodes" -ge 2 ] && [ "$nodes" -le 98 ] || { echo "cluster: NODES must be 2 to 98" >&2; exit 1; }
    unshare --pid --fork --mount --propagation private true 2>/dev/null ||
        skip "no PID and mount namespaces can be made here"
    rm -rf "$work"
    mkdir -p "$work"
    export QVCL_INSIDE=1
    # The whole run is bounded; the namespaces go with it however it ends.
    set +e
    timeout -k 5 "${QVCL_TIMEOUT:-900}" \
        unshare --pid --fork --kill-child --mount --mount-proc --propagation private \
        bash "$0" "$bin" "$nodes"
    rc=$?
    set -e
    [ $rc -eq 124 ] && echo "cluster: FAILED: the run took longer than ${QVCL_TIMEOUT:-900} s (logs: $work)"
    exit $rc
fi

. "$here/net.sh"
QVCL_BIN=$bin
QVCL_COMMANDS="$work/commands"
log="$work/cluster.log"
exec 3>&1 >>"$log" 2>&1
say() { echo "cluster: $*" >&3; echo "== $*"; }
failures=0
fail() {
    say "FAILED: $*"
    failures=$((failures + 1))
}
now_ms() { date +%s%3N; }

# A /run of the test's own: the namespaces' names and files are made there,
# never on the host's disk.
mount -t tmpfs "$QVCL-run" /run
trap 'qv_down' EXIT
mkdir -p "$QVCL_RUN"
mount -t tmpfs "$QVCL" "$QVCL_RUN"
ip netns add "$QVCL-probe" 2>/dev/null && ip netns del "$QVCL-probe" || skip "no network namespaces can be made here"
qv_net_up
qv_mounts_up

# ---- glusterd on every machine, the pool, the volume.
for m in "${QVCL_MACHINES[@]}"; do
    on "$m" glusterd --log-level=WARNING || skip "glusterd cannot start (see $log)"
done
up=0
for _ in $(seq 1 40); do
    if on 1 gluster --mode=script pool list >/dev/null 2>&1 && on 3 gluster --mode=script pool list >/dev/null 2>&1; then
        up=1
        break
    fi
    sleep 0.25
done
[ $up -eq 1 ] || skip "glusterd does not answer here (see $log)"
for m in 2 3; do
    on 1 gluster --mode=script peer probe "$(qv_ip "$m")" || skip "glusterd cannot form a pool here (see $log)"
done
for _ in $(seq 1 80); do
    [ "$(on 1 gluster --mode=script peer status 2>/dev/null | grep -c 'Peer in Cluster (Connected)')" -eq 2 ] && break
    sleep 0.25
done
bricks=()
for m in "${QVCL_MACHINES[@]}"; do bricks+=("$(qv_ip "$m"):/run/brick/$QVCL_VOLUME"); done
# The volume as docs/cluster.md sets it up (the bricks are in the machines'
# tmpfs, which gluster would refuse without force).
on 1 gluster --mode=script volume create "$QVCL_VOLUME" replica 3 "${bricks[@]}" force
for o in performance.quick-read performance.write-behind performance.open-behind \
    performance.stat-prefetch performance.flush-behind performance.io-cache \
    performance.read-ahead performance.readdir-ahead; do
    on 1 gluster --mode=script volume set "$QVCL_VOLUME" "$o" off
done
# A lost machine is given up on after 10 s, by the clients (ping, unsent
# data) and by the bricks (an idle client's locks go once keepalive fails);
# a machine cut off writes nothing to its own copy alone; a file's marks of
# change are cleared with each write.
for o in network.ping-timeout=10 client.tcp-user-timeout=10 server.tcp-user-timeout=10 \
    server.keepalive-time=5 server.keepalive-interval=2 server.keepalive-count=3 \
    cluster.quorum-type=auto cluster.post-op-delay-secs=0 ${QVCL_VOLUME_OPTS:-}; do
    on 1 gluster --mode=script volume set "$QVCL_VOLUME" "${o%%=*}" "${o#*=}"
done
on 1 gluster --mode=script volume start "$QVCL_VOLUME"
on 1 gluster --mode=script volume info "$QVCL_VOLUME"

mount_on() {
    local m=$1
    on "$m" mkdir -p "$QVCL_MOUNT"
    on "$m" mount -t glusterfs -o direct-io-mode=enable "$(qv_ip "$m"):/$QVCL_VOLUME" "$QVCL_MOUNT"
    for _ in $(seq 1 40); do
        on "$m" stat "$QVCL_MOUNT/." >/dev/null 2>&1 && return 0
        sleep 0.25
    done
    return 1
}
mount_on 1 || fail "machine 1 cannot mount the volume"
mount_on 2 || fail "machine 2 cannot mount the volume"
[ $failures -eq 0 ] || exit 1
say "volume $QVCL_VOLUME up: replica 3 over three machines, mounted on machines 1 and 2"

# The FUSE client of machine $1's mount, by its pid.
client_pid() {
    local m=$1 p
    for p in $(ip netns pids "$(qv_ns "$m")"); do
        if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- "--volfile-id=.*$QVCL_VOLUME.* $QVCL_MOUNT\$\|--volfile-id=/$QVCL_VOLUME $QVCL_MOUNT"; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

# ---- One run of the doors: tree NAME (on the mount), nodes 1..NODES/2 on
# machine 1, the rest on machine 2; FAULT (a command) after all are at the
# menu and the downloads have started. Each machine journals on its own
# disk (its /run).
export QUARV_JOURNAL=/run/quarv-journal
run_doors() {
    local name=$1 fault=${2:-} where=${3:-cluster}
    local out="$work/$name" root="$QVCL_MOUNT/$name" local="$work/$name/local"
    mkdir -p "$out"
    local half=$((nodes / 2)) n m pids=()
    if [ "$where" = local ]; then
        root="$work/$name/tree"
        "$bin/cluster_door" tree "$root" "$nodes" "$local"
    else
        on 1 "$bin/cluster_door" tree "$root" "$nodes" "$local"
    fi
    for n in $(seq 1 "$nodes"); do
        m=1
        [ "$n" -gt "$half" ] && m=2
        if [ "$where" = local ]; then
            QUARV_JOURNAL="$out/journal" "$bin/cluster_door" session "$root" "$n" "$local" "$out" "$out/go" >"$out/result$n" 2>"$out/session$n.err" &
        else
            on "$m" "$bin/cluster_door" session "$root" "$n" "$local" "$out" "$out/go" >"$out/result$n" 2>"$out/session$n.err" &
        fi
        pids+=($!)
    done
    local t0 at
    t0=$(now_ms)
    while [ "$(ls "$out" | grep -c '^menu')" -lt "$nodes" ] && [ $(($(now_ms) - t0)) -lt 120000 ]; do
        sleep 0.05
    done
    [ "$(ls "$out" | grep -c '^menu')" -eq "$nodes" ] || fail "$name: not every caller saw the menu within 120 s"
    [ "$where" = cluster ] && [ "$name" = whole ] && who_check "$name" "$root"
    touch "$out/go"
    if [ -n "$fault" ]; then
        sleep 0.3
        at=$(now_ms)
        $fault
        echo "$at" >"$out/fault_at"
        say "$name: $fault at the downloads' start"
    fi
    wait "${pids[@]}" || true
    cat "$out"/result* >"$out/results"
}

# quarv who on machine 2, with every caller at the menu: every node of both
# machines, each on the machine that runs it (nodes up to NODES/2 on 1).
who_check() {
    local name=$1 root=$2 out="$work/$1" half=$((nodes / 2)) listed
    on 2 sh -c "cd '$root/TRIBBS/QUARV' && '$bin/quarv' who --json . ../NODE*/QUARV" >"$out/who.json" 2>&1 ||
        fail "$name: quarv who --json on machine 2: $(tail -2 "$out/who.json")"
    on 2 sh -c "cd '$root/TRIBBS/QUARV' && '$bin/quarv' who . ../NODE*/QUARV" >"$out/who.txt" 2>&1 || true
    listed=$(awk -v h="$half" -v q="$QVCL" '
        { node = $0; sub(/^\{"node":/, "", node); sub(/,.*/, "", node)
          want = q "-m" (node + 0 <= h ? 1 : 2)
          if (index($0, "\"host\":\"" want "\"") && index($0, "\"doing\":\"menu\"") && index($0, "\"state\":\"in use\"")) n++ }
        END { print n + 0 }' "$out/who.json")
    [ "$listed" -eq "$nodes" ] || fail "$name: quarv who on machine 2 lists $listed of the $nodes nodes at the menu on their machines: $(head -3 "$out/who.json")"
    say "$name: quarv who on machine 2 lists $listed nodes at the menu, $half of them machine 1's ($(sed -n 2p "$out/who.txt"))"
}

check_run() {
    local name=$1 m=${2:-1}
    local out="$work/$name"
    if [ "$m" = local ]; then
        "$bin/cluster_door" check "$work/$name/tree" "$out/local" "$out/results" >"$out/check" || true
    else
        on "$m" "$bin/cluster_door" check "$QVCL_MOUNT/$name" "$out/local" "$out/results" >"$out/check" || true
    fi
    cat "$out/check"
    tail -1 "$out/check" >&3
}

# A figure of a run's summary line (menu_median_ms, menu_max_ms, ...).
figure() { sed -n "s/.* $2=\([-0-9]*\).*/\1/p" "$work/$1/check" | tail -1; }
menu_times() {
    say "$1: time to the menu on the cluster: median $(figure "$1" menu_median_ms) ms, max $(figure "$1" menu_max_ms) ms (local disk: median $(figure local menu_median_ms) ms, max $(figure local menu_max_ms) ms)"
}

# The sessions' result lines of machine $2 (1: nodes up to NODES/2).
results_of() {
    local name=$1 m=$2 half=$((nodes / 2))
    awk -v m="$m" -v h="$half" '{ split($1, a, "="); n = a[2] + 0; if ((m == 1 && n <= h) || (m == 2 && n > h)) print }' \
        "$work/$name/results"
}

# The check after a fault, as docs/cluster.md gives it: heal info lists no
# file on any brick ("-" is a brick not reached); when files stay listed,
# the heal the guide says to start.
heal_pending() {
    on 1 gluster --mode=script volume heal "$QVCL_VOLUME" info 2>&1 |
        awk '/^Number of entries:/ { if ($4 == "-") n++; else n += $4; seen = 1 } END { print seen ? n : 1 }'
}
heal_check() {
    local name=$1 after=${2:-the fault was mended} t0 left ran=""
    t0=$(now_ms)
    while :; do
        left=$(heal_pending)
        [ "$left" -eq 0 ] && break
        if [ $(($(now_ms) - t0)) -ge 60000 ]; then
            on 1 gluster --mode=script volume heal "$QVCL_VOLUME" info >>"$log" 2>&1 || true
            fail "$name: $left files still need healing 60 s after $after"
            return
        fi
        if [ -z "$ran" ] && [ $(($(now_ms) - t0)) -ge 15000 ]; then
            on 1 gluster --mode=script volume heal "$QVCL_VOLUME"
            ran=" (after gluster volume heal)"
        fi
        sleep 1
    done
    say "$name: heal info empty $(($(now_ms) - t0)) ms after $after$ran"
}

# Machine 2's journal applied to the tree, as cron or the timer would.
replay_journal() {
    local name=$1 entries
    for _ in $(seq 1 60); do
        on 2 stat "$QVCL_MOUNT/$name/TRIBBS/SYSDAT1.DAT" >/dev/null 2>&1 && break
        sleep 0.5
    done
    entries=$(on 2 sh -c "ls '$QUARV_JOURNAL' 2>/dev/null | grep -c '\.qj\$'" || true)
    on 2 cp -a "$QUARV_JOURNAL" "$work/$name/journal" 2>/dev/null || true
    on 2 "$bin/quarv" --replay >"$work/$name/replay" 2>&1 || fail "$name: quarv --replay: $(tail -3 "$work/$name/replay")"
    say "$name: machine 2's journal held ${entries:-0} entries; quarv --replay: $(tail -1 "$work/$name/replay")"
    [ "$(on 2 sh -c "ls '$QUARV_JOURNAL' 2>/dev/null | grep -c '\.qj\$'" || true)" -eq 0 ] ||
        fail "$name: machine 2's journal is not empty after the replay"
}

wanted() { case " ${QVCL_RUNS:-whole killed cut} " in *" $1 "*) return 0 ;; esac; return 1; }

# ---- Local baseline and the whole run.
run_doors local "" local
check_run local local
grep -q 'faults=0' "$work/local/check" || fail "local: $(grep FAULT "$work/local/check" | head -3)"

if wanted whole; then
    run_doors whole
    check_run whole
    menu_times whole
    grep -q 'faults=0' "$work/whole/check" || fail "whole: $(grep FAULT "$work/whole/check" | head -5)"
    [ "$(grep -c 'rz=0 exit=0 whole=1' "$work/whole/results")" -eq "$nodes" ] || fail "whole: not every download went through"
    # The clean run's time to the menu: 1 s median and 3 s at most up to 20
    # doors, twice that above.
    lim_median=1000 lim_max=3000
    [ "$nodes" -gt 20 ] && lim_median=2000 lim_max=6000
    [ "$(figure whole menu_median_ms)" -le $lim_median ] || fail "whole: median time to the menu $(figure whole menu_median_ms) ms, over $lim_median ms"
    [ "$(figure whole menu_max_ms)" -le $lim_max ] || fail "whole: longest time to the menu $(figure whole menu_max_ms) ms, over $lim_max ms"

    # ---- The increments check of docs/cluster.md, from both machines at once.
    on 1 "$bin/incrcheck" init "$QVCL_MOUNT/check.dat"
    on 1 "$bin/incrcheck" add "$QVCL_MOUNT/check.dat" 200 m1 &
    a=$!
    on 2 "$bin/incrcheck" add "$QVCL_MOUNT/check.dat" 200 m2 || fail "incrcheck add on machine 2"
    wait $a || fail "incrcheck add on machine 1"
    on 1 "$bin/incrcheck" verify "$QVCL_MOUNT/check.dat" 400 >"$work/incrcheck" || fail "incrcheck: $(cat "$work/incrcheck")"
    say "$(tail -2 "$work/incrcheck" | tr '\n' ' ')"
fi

# A fault run's machine-2 sessions that did not end whole: ended in time,
# the caller told, the error named.
lost_machine_sessions() {
    local name=$1 what=$2 limit=$3 line n end tag
    fault_at=$(cat "$work/$name/fault_at")
    while read -r line; do
        n=$(sed 's/node=\([0-9]*\).*/\1/' <<<"$line")
        end=$(sed 's/.* end=\([0-9]*\).*/\1/' <<<"$line")
        tag=$(printf %02d "$n")
        grep -q 'rz=0 exit=0 whole=1' <<<"$line" && continue
        [ $((end - fault_at)) -le "$limit" ] || fail "$what: node $n ended $((end - fault_at)) ms after the fault"
        # (Once rz is on the line, what the door says goes to rz.)
        grep -q 'the BBS has a problem' "$work/$name/caller$tag.txt" || [ "$(sed 's/.*rz=\(-*[0-9]*\).*/\1/' <<<"$line")" != -2 ] ||
            fail "$what: node $n's caller was not told"
        grep -q '(/\|Transport endpoint\|Could not\|Unable to open' "$work/$name/door$tag.err" ||
            fail "$what: node $n ended without naming the error: $(tr -d '\r' <"$work/$name/door$tag.err" | tail -c 200)"
    done < <(results_of "$name" 2)
}

# After the fault is mended, healed and the journal replayed: every count,
# log line and message exact.
exact_after() {
    local name=$1 what=$2
    heal_check "$name"
    replay_journal "$name"
    heal_check "$name" "the replay"
    check_run "$name"
    menu_times "$name"
    if ! grep -q 'faults=0' "$work/$name/check"; then
        fail "$what: $(grep FAULT "$work/$name/check" | head -3)"
        # What the tree holds, for the logs.
        on 1 cp "$QVCL_MOUNT/$name/TRIBBS/NWORK/callers.log" "$QVCL_MOUNT/$name/TRIBBS/DISPLAY/1.bbs" "$work/$name/" || true
    fi
    results_of "$name" 1 | grep -vq 'rz=0 exit=0 whole=1' && fail "$what: a session on machine 1 did not end whole"
    return 0
}

# ---- Machine 2's mount killed mid-run.
kill_mount() {
    local p
    p=$(client_pid 2) || { fail "no FUSE client found on machine 2"; return; }
    kill -KILL "$p"
}
if wanted killed; then
    run_doors killed kill_mount
    lost_machine_sessions killed "mount killed" 30000
    say "mount killed: $(results_of killed 2 | grep -c 'rz=0 exit=0 whole=1') of $((nodes - nodes / 2)) sessions on machine 2 whole; their doors' messages:"
    cat "$work"/killed/door*.err | tr -d '\r' | grep -v '^$' | sort | uniq -c | head -5 >&3 || true
    # The mount back, then the check after the fault.
    on 2 umount -l "$QVCL_MOUNT" || true
    mount_on 2 || fail "machine 2 cannot mount the volume again"
    exact_after killed "mount killed"
fi

# ---- Machine 2's link cut mid-run.
cut_link() { ip -n "$QVCL-hub" link set p2 down; }
if wanted cut; then
    # Machine 1 adds to a counter again and again meanwhile: the longest gap
    # between two additions is the stall the cut costs the other machines.
    on 1 "$bin/incrcheck" init "$QVCL_MOUNT/stall.dat"
    on 1 bash -c "while [ ! -e '$work/stall.stop' ]; do '$bin/incrcheck' add '$QVCL_MOUNT/stall.dat' 1 probe && date +%s%3N; sleep 0.05; done" >"$work/stall" 2>&1 &
    probe=$!
    run_doors cut cut_link
    touch "$work/stall.stop"
    wait $probe || true
    fault_at=$(cat "$work/cut/fault_at")
    last=0
    while read -r line; do
        end=$(sed 's/.* end=\([0-9]*\).*/\1/' <<<"$line")
        [ "$end" -gt "$last" ] && last=$end
    done < <(results_of cut 1)
    say "link cut: machine 1's last session ended $((last - fault_at)) ms after the cut; its longest wait for a locked addition: $(awk 'p { if ($1 - p > g) g = $1 - p } { p = $1 } END { print g + 0 }' "$work/stall") ms"
    first=0
    last=0
    while read -r line; do
        end=$(sed 's/.* end=\([0-9]*\).*/\1/' <<<"$line")
        [ $first -eq 0 ] || [ "$end" -lt "$first" ] && first=$end
        [ "$end" -gt "$last" ] && last=$end
    done < <(results_of cut 2)
    say "link cut: machine 2's doors ended $((first - fault_at)) to $((last - fault_at)) ms after the cut"
    lost_machine_sessions cut "link cut" 60000
    say "link cut: $(results_of cut 2 | grep -c 'rz=0 exit=0 whole=1') of $((nodes - nodes / 2)) sessions on machine 2 whole"
    ip -n "$QVCL-hub" link set p2 up
    exact_after cut "link cut"
fi

# Every command docs/cluster.md shows is one this run ran (when it ran them all).
guide="$here/../../docs/cluster.md"
[ -n "${QVCL_RUNS:-}" ] && guide=/dev/null
shown=0
while read -r cmd; do
    shown=$((shown + 1))
    grep -qxF -- "$cmd" "$QVCL_COMMANDS" || fail "docs/cluster.md shows a command the test does not run: $cmd"
done < <(awk '/^```/ { inside = !inside; next } inside { sub(/ +#.*/, ""); if ($0 != "") print }' "$guide")
[ $shown -gt 10 ] || [ -n "${QVCL_RUNS:-}" ] || fail "no commands found in $guide"

if [ $failures -eq 0 ]; then
    say "PASSED ($nodes doors; logs in $work)"
    exit 0
fi
say "$failures failures (logs in $work)"
exit 1
