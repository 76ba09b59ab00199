#!/usr/bin/env bash
# X servers for the tests: tests that run side by side never share a pointer, a keyboard focus
# or each other's windows, and no test waits for a server to start. Every server runs openbox:
# real desktops have a window manager, and keyboard focus behaves differently without one.
#   x-servers.sh start DIR         stops the servers an earlier start left in DIR, then starts
#                                  an Xvfb server per processor this may use, one per slot, at
#                                  display numbers from 10 up (never ":0");
#                                  they end with the program that ran this (ctest) at the latest
#   x-servers.sh stop DIR          stops them
#   x-servers.sh watch ...         (used by start)
#   x-servers.sh PROGRAM ARGS..    runs PROGRAM alone on the server of a free slot in the
#                                  folder KORVALO_X_SERVERS names; with none, on one of its own
# A server and its window manager are waited for while they work, however slowly a busy machine
# lets them; one that uses no processor time for KORVALO_X_SERVER_WAIT seconds (default 60) is
# given up on.
set -u
screen="1600x1200x24"
source "$(dirname "$0")/host/lib/waits.sh"  # processorTicks, waitWhileWorking
quietLimit=${KORVALO_X_SERVER_WAIT:-60}

# True when PID is the Xvfb serving display NUMBER: its program is Xvfb and it holds the
# display's listening socket. A slot file can outlive its server, and numbers are reused.
is_our_server() {
    local number=$1 pid=$2 program inode
    [[ $number =~ ^[0-9]+$ && $pid =~ ^[0-9]+$ ]] || return 1
    program=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1)
    [ "${program##*/}" = Xvfb ] || return 1
    for inode in $(awk -v path="/tmp/.X11-unix/X$number" '$8 == path || $8 == "@" path { print $7 }' /proc/net/unix); do
        find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q . && return 0
    done
    return 1
}

# What Xvfb has said of its display number so far, added to `number` (start_server's); true
# once the line is whole.
display_said() {
    local part=
    read -r -t 0.1 -u "$fd" part && { number+=$part; return 0; }
    number+=$part
    return 1
}

# Stops the server NUMBER PID if it is still the one that was started.
stop_server() {
    is_our_server "$1" "$2" && kill "$2" 2>/dev/null
    return 0
}

# Starts Xvfb with openbox in the background, detached from the caller's output and signals;
# prints "<display> <pid>" once the window manager runs. The display is never ":0": every
# program with no DISPLAY connects there (a headless host would take the tests' server for its
# own and could go down with it), and Xvfb's -displayfd alone takes the first free number. So
# numbers from 10 up are tried in turn, skipping those in use; one that another start takes
# meanwhile ends that Xvfb at once, and the next number is tried. Says what it waited for
# when it gives up.
start_server() {
    local fifo fd pid= number= ready candidate tries=0 wm
    fifo=$(mktemp -u)
    mkfifo "$fifo" || return 1
    exec {fd}<>"$fifo"  # open both ways: opening never blocks, and the read below can time out
    rm -f "$fifo"
    for ((candidate = 10; candidate < 1000 && tries < 64; ++candidate)); do
        [ -e "/tmp/.X$candidate-lock" ] || [ -e "/tmp/.X11-unix/X$candidate" ] && continue
        tries=$((tries + 1))
        setsid Xvfb ":$candidate" -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>&"$fd" {fd}>&- </dev/null >/dev/null 2>&1 &
        pid=$!
        # Its number once it listens; nothing if it ends first.
        number=
        waitWhileWorking "$pid" display_said && break
        number=
        if processorTicks "$pid" >/dev/null; then  # running, but it did not say its number
            kill "$pid" 2>/dev/null
            echo "x-servers.sh: Xvfb did not open display :$candidate ($waited)" >&2
            exec {fd}>&-
            return 1
        fi
    done
    exec {fd}>&-
    if [ -z "$number" ]; then
        echo "x-servers.sh: Xvfb did not start: $tries free display numbers tried, each server ended by itself" >&2
        return 1
    fi
    if [ "$number" != "$candidate" ]; then
        kill "$pid" 2>/dev/null
        echo "x-servers.sh: Xvfb said display :$number, not :$candidate" >&2
        return 1
    fi

    # openbox ends with its server.
    ready=$(mktemp -u)
    DISPLAY=":$number" setsid openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml \
        --startup "touch $ready" </dev/null >/dev/null 2>&1 &
    wm=$!
    if ! waitWhileWorking "$wm" test -e "$ready"; then
        kill "$wm" "$pid" 2>/dev/null
        echo "x-servers.sh: openbox did not start on :$number ($waited)" >&2
        return 1
    fi
    rm -f "$ready"
    echo "$number $pid"
}

case "${1:-}" in
start)
    dir=$2 count=$(nproc)
    "$0" stop "$dir"
    mkdir -p "$dir"
    # All at once: a window manager takes a moment to come up.
    for ((i = 0; i < count; ++i)); do
        start_server >"$dir/slot-$i.new" &
    done
    wait
    started=() failed=
    for ((i = 0; i < count; ++i)); do
        read -r server <"$dir/slot-$i.new"
        rm -f "$dir/slot-$i.new"
        if [ -n "$server" ]; then
            started+=("$server")
            echo "$server" >"$dir/slot-$i"
        else
            failed=1
        fi
    done
    if [ -n "$failed" ]; then
        "$0" stop "$dir"
        exit 1
    fi

    # When the program that started them ends without the stop (an interrupted ctest), these
    # servers go with it. Only these: a later start in the same folder has servers of its own.
    setsid "$0" watch "$PPID" "${started[@]}" </dev/null >/dev/null 2>&1 &
    ;;
watch)
    # watch OWNER "NUMBER PID"...: stops these servers once OWNER has ended, unless they have.
    owner=$2
    shift 2
    while kill -0 "$owner" 2>/dev/null; do
        alive=
        for server in "$@"; do
            read -r number pid <<<"$server"
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        [ -n "$alive" ] || exit 0
        sleep 2
    done
    for server in "$@"; do
        stop_server $server
    done
    ;;
stop)
    dir=$2
    for slot in "$dir"/slot-*; do
        [ -e "$slot" ] || continue
        case "$slot" in *.lock | *.new) continue ;; esac
        read -r number pid _ <"$slot"
        stop_server "$number" "$pid"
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
        if is_our_server "$number" "$pid"; then
            # The lock stays with this shell: a child the program leaves running must not
            # keep the slot from the next test.
            DISPLAY=":$number" "$@" {lock}>&-
            exit
        fi
    fi

    # No servers started for this run: one for this program alone.
    server=$(start_server) || exit 1
    read -r number pid <<<"$server"
    trap 'stop_server "$number" "$pid"' EXIT
    trap 'exit 143' TERM INT
    DISPLAY=":$number" "$@"
    ;;
esac
