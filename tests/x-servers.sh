#!/usr/bin/env bash
# X servers for the tests: tests that run side by side never share a pointer, a keyboard focus
# or each other's windows, and no test waits for a server to start.
#   x-servers.sh start DIR         starts an Xvfb server per processor this may use, one per slot
#   x-servers.sh stop DIR          stops them
#   x-servers.sh PROGRAM ARGS..    runs PROGRAM alone on the server of a free slot in the
#                                  folder KORVALO_X_SERVERS names; with none, on one of its own
set -u
screen="1600x1200x24"

# Starts Xvfb in the background, detached from the caller's output; prints "<display> <pid>".
start_server() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    setsid Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
    local pid=$! number=
    read -r number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "x-servers.sh: Xvfb did not start" >&2
        return 1
    fi
    echo "$number $pid"
}

case "${1:-}" in
start)
    dir=$2 count=$(nproc)
    "$0" stop "$dir"
    mkdir -p "$dir"
    for ((i = 0; i < count; ++i)); do
        server=$(start_server) || exit 1
        echo "$server" >"$dir/slot-$i"
    done
    ;;
stop)
    dir=$2
    for slot in "$dir"/slot-*; do
        [ -e "$slot" ] || continue
        read -r _ pid <"$slot"
        kill "$pid" 2>/dev/null
        rm -f "$slot" "$slot.lock"
    done
    ;;
*)
    dir=${KORVALO_X_SERVERS:-/nonexistent}
    case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

    # A free slot whose server runs; when every slot is busy, wait for one.
    slots=("$dir"/slot-?  "$dir"/slot-??)
    slots=($(for s in "${slots[@]}"; do [ -e "$s" ] && echo "$s"; done))
    chosen=
    if [ ${#slots[@]} -gt 0 ]; then
        for slot in "${slots[@]}"; do
            exec {lock}>"$slot.lock"
            if flock -n "$lock"; then chosen=$slot; break; fi
            exec {lock}>&-
        done
        if [ -z "$chosen" ]; then
            chosen=${slots[$(($$ % ${#slots[@]}))]}
            exec {lock}>"$chosen.lock"
            flock "$lock"
        fi
        read -r number pid <"$chosen"
        if kill -0 "$pid" 2>/dev/null; then
            DISPLAY=":$number" "$@"
            exit
        fi
    fi

    # No servers started for this run: one for this program alone.
    server=$(start_server) || exit 1
    read -r number pid <<<"$server"
    trap 'kill "$pid" 2>/dev/null' EXIT
    trap 'exit 143' TERM INT
    DISPLAY=":$number" "$@"
    ;;
esac
