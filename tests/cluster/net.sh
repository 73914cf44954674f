#!/usr/bin/env bash
# The cluster's machines: three network namespaces on a bridge of their own
# (in a fourth namespace, so that nothing is added to the host's network),
# each machine with its own mount namespace holding its glusterd state, its
# brick and (on two of them) the FUSE mount of the volume.
# Sourced by run.sh; every name starts with $QVCL so that a left-over of a
# killed run is found and cleaned at the next start.

QVCL=${QVCL:-qvcl}
QVCL_RUN=/run/$QVCL            # the mount namespaces' files
QVCL_NET=10.213.47             # a private range, only on the cluster's bridge
QVCL_MACHINES=(1 2 3)
QVCL_VOLUME=qvbbs
QVCL_MOUNT=/run/bbs           # where the volume is mounted on machines 1 and 2 (inside the machine)

qv_ip() { echo "$QVCL_NET.$((10 + $1))"; }
qv_ns() { echo "$QVCL-m$1"; }

# A command on machine $1: its network, its mount namespace and its host
# name (a UTS namespace of its own, $QVCL-m1 ...). Each is
# noted in $QVCL_COMMANDS (the build's programs by their bare names), so that
# the guide's commands can be matched against what ran.
on() {
    local m=$1
    shift
    if [ -n "${QVCL_COMMANDS:-}" ]; then
        local c="$*"
        echo "${c#"${QVCL_BIN:-}/"}" >>"$QVCL_COMMANDS"
    fi
    nsenter --net="/run/netns/$(qv_ns "$m")" --mount="$QVCL_RUN/m$m.mnt" --uts="$QVCL_RUN/m$m.uts" -- "$@"
}

qv_log() { echo "cluster: $*" >&2; }

# Everything a run (or a killed one) made, in reverse order: mounts, the
# processes in the machines' namespaces (by pid), the namespaces.
qv_down() {
    local m pids
    for m in "${QVCL_MACHINES[@]}"; do
        if [ -e "/run/netns/$(qv_ns "$m")" ] && [ -e "$QVCL_RUN/m$m.mnt" ]; then
            on "$m" umount -l "$QVCL_MOUNT" 2>/dev/null || true
        fi
    done
    for sig in TERM KILL; do
        for m in "${QVCL_MACHINES[@]}"; do
            [ -e "/run/netns/$(qv_ns "$m")" ] || continue
            pids=$(ip netns pids "$(qv_ns "$m")" 2>/dev/null || true)
            [ -n "$pids" ] && kill -s $sig $pids 2>/dev/null || true
        done
        [ $sig = TERM ] && sleep 0.5
    done
    for m in "${QVCL_MACHINES[@]}"; do
        if [ -e "$QVCL_RUN/m$m.mnt" ]; then
            umount "$QVCL_RUN/m$m.mnt" 2>/dev/null || umount -l "$QVCL_RUN/m$m.mnt" 2>/dev/null || true
            rm -f "$QVCL_RUN/m$m.mnt"
        fi
        if [ -e "$QVCL_RUN/m$m.uts" ]; then
            umount "$QVCL_RUN/m$m.uts" 2>/dev/null || umount -l "$QVCL_RUN/m$m.uts" 2>/dev/null || true
            rm -f "$QVCL_RUN/m$m.uts"
        fi
        ip netns del "$(qv_ns "$m")" 2>/dev/null || true
    done
    ip netns del "$QVCL-hub" 2>/dev/null || true
    if mountpoint -q "$QVCL_RUN" 2>/dev/null; then
        umount "$QVCL_RUN" 2>/dev/null || umount -l "$QVCL_RUN" 2>/dev/null || true
    fi
    rm -rf "$QVCL_RUN" 2>/dev/null || true
}

# The network: machine m is $QVCL_NET.(10+m) on the bridge.
qv_net_up() {
    local m
    ip netns add "$QVCL-hub"
    ip -n "$QVCL-hub" link add br0 type bridge
    ip -n "$QVCL-hub" link set br0 up
    for m in "${QVCL_MACHINES[@]}"; do
        ip netns add "$(qv_ns "$m")"
        ip -n "$QVCL-hub" link add "p$m" type veth peer name eth0 netns "$(qv_ns "$m")"
        ip -n "$QVCL-hub" link set "p$m" master br0 up
        ip -n "$(qv_ns "$m")" addr add "$(qv_ip "$m")/24" dev eth0
        ip -n "$(qv_ns "$m")" link set eth0 up
        ip -n "$(qv_ns "$m")" link set lo up
    done
}

# A mount namespace per machine, kept by a bind mount of its file, with the
# machine's own glusterd state, logs, run folder and brick (one tmpfs).
qv_mounts_up() {
    local m
    mkdir -p "$QVCL_RUN"
    mount --bind "$QVCL_RUN" "$QVCL_RUN"
    mount --make-private "$QVCL_RUN"
    for m in "${QVCL_MACHINES[@]}"; do
        touch "$QVCL_RUN/m$m.uts"
        unshare --uts="$QVCL_RUN/m$m.uts" hostname "$QVCL-m$m"
        touch "$QVCL_RUN/m$m.mnt"
        unshare --mount="$QVCL_RUN/m$m.mnt" --propagation private sh -ec "
            d=\$(mktemp -d $QVCL_RUN/m$m.XXXXXX)
            mount -t tmpfs -o size=256m $QVCL-m$m \"\$d\"
            mkdir -p \"\$d/state\" \"\$d/log\" \"\$d/run/gluster\" \"\$d/run/lock\" \"\$d/run/brick\"
            cp -a /var/lib/glusterd/. \"\$d/state/\"
            mount --bind \"\$d/state\" /var/lib/glusterd
            mount --bind \"\$d/log\" /var/log/glusterfs
            mount --bind \"\$d/run\" /run
        "
    done
}
