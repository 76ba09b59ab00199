# Sourced by the host checks (through common.sh) and by tests/x-servers.sh: waiting on a process
# for as long as it works, however slowly a busy machine lets it, rather than by the clock.

# processorTicks PID: the processor time the process (all its threads) and the children it has
# waited for have used so far, in hundredths of a second (Linux's clock ticks); fails once it
# has ended (a zombie included). A server's start can be partly the work of a program it runs
# and waits for: Xvfb compiles its keymap with xkbcomp.
processorTicks() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    set -- ${stat##*) }  # the fields after the command's name: the state, the parent, ...
    [ "$1" != Z ] && [ "$1" != X ] || return 1
    echo $((${12} + ${13} + ${14} + ${15}))
}

# processEnded PID: whether the process has ended (a zombie counts), for waitWhileWorking.
processEnded() {
    ! processorTicks "$1" >/dev/null
}

# waitWhileWorking PID COMMAND...: polls the command (a shell function or a program that does not
# hang) for as long as process PID is at work, however slowly a busy machine lets it: gives up
# once PID (or one of the array `needed`) has ended, once PID has used no processor time for
# `quietLimit` seconds (60 unless set), once it has used `cpuLimit` seconds of it since the wait
# began (300 unless set: many times what it needs for anything waited for), or after 30 minutes.
# Sets `waited` to what happened, for a message: the time and the processor time the wait took,
# and why it gave up.
waitWhileWorking() {
    local pid=$1 start=$SECONDS first="" ticks last=0 changed=$SECONDS p why="" quiet=${quietLimit:-60}
    local cpu=${cpuLimit:-300}
    shift
    while :; do
        "$@" >/dev/null 2>&1 && why=ok && break
        if ! ticks="$(processorTicks "$pid")"; then why="it ended"; break; fi
        [ -n "$first" ] || first=$ticks last=$ticks
        for p in ${needed[@]+"${needed[@]}"}; do kill -0 "$p" 2>/dev/null || why="process $p ended"; done
        [ -n "$why" ] && break
        [ "$ticks" -ne "$last" ] && last=$ticks && changed=$SECONDS
        if [ $((SECONDS - changed)) -ge "$quiet" ]; then why="it used no processor time for $quiet s"; break; fi
        if [ $((ticks - first)) -ge $((cpu * 100)) ]; then why="it used $cpu s of processor time"; break; fi
        if [ $((SECONDS - start)) -ge 1800 ]; then why="30 minutes passed"; break; fi
        sleep 0.5
    done
    # What made it give up (PID's end, say) may have come after the poll: one more.
    [ "$why" = ok ] || ! "$@" >/dev/null 2>&1 || why=ok
    waited="after $((SECONDS - start)) s, $(((last - ${first:-0}) / 100)) s of processor time"
    [ "$why" = ok ] || { waited="$waited: $why"; return 1; }
}

# runUntilSaid LOG WORD COMMAND...: COMMAND (an ardour7-lua script) with its output in LOG,
# waited for while it works (as by waitWhileWorking); once LOG has the line WORD its work is
# done, and it has 20 s to end before it is killed (Ardour's close of a session now and then
# waits for ever on its auto-connect thread). Status: the command's own, 0 where it was ended
# after WORD, 124 where the wait gave up before WORD (`waited` says why).
runUntilSaid() {
    local log="$1" word="$2" pid status=0; shift 2
    "$@" >"$log" 2>&1 &
    pid=$!
    if waitWhileWorking "$pid" grep -qx "$word" "$log"; then
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$pid" 2>/dev/null && { stopPid "$pid" KILL; return 0; }
    elif kill -0 "$pid" 2>/dev/null; then
        stopPid "$pid" KILL
        return 124
    fi
    wait "$pid" 2>/dev/null || status=$?
    return "$status"
}
