# Sourced by the key checks (tests/host/plugin_keys.sh, tests/host/standalone_keys.sh) after
# common.sh: waits that last for as long as the programs that do what is waited for (the host
# with the plug-in, the X server, the window manager: the array `workers`) are at work, however
# slowly a busy machine lets them, and end once all of them have rested a while. A program at
# work runs or waits for a processor; one at rest sleeps (a window's timers wake it a little).

# demand PID: sets `demanded` to the nanoseconds the threads of process PID have run or waited
# to run so far (the kernel's scheduler counts); to its processor time where the kernel keeps
# none; fails once it has ended.
demand() {
    local ran waited rest file found=""
    demanded=0
    for file in /proc/"$1"/task/*/schedstat; do
        read -r ran waited rest 2>/dev/null <"$file" || continue
        demanded=$((demanded + ran + waited))
        found=1
    done
    if [ -z "$found" ]; then
        demanded="$(processorTicks "$1")" || return 1
        demanded=$((demanded * 10000000))
    fi
}

# The share of one processor (in per cent) that a program running or waiting to run uses at
# least; a window at rest uses a few per cent. How long all must rest before a wait gives up, and
# the longest wait, in seconds.
busyShare=${busyShare:-40}
restLimit=${restLimit:-10}
waitCeiling=${waitCeiling:-1200}

# now: sets `nowMs` to the time in milliseconds.
now() { nowMs=${EPOCHREALTIME/./}; nowMs=$((10#$nowMs / 1000)); }

# Where the workers' demand stood when it was last looked at, and when.
declare -A demandBefore=()
demandAt=0

startWatchingWork() {
    local p
    demandBefore=()
    now
    demandAt=$nowMs
    for p in "${workers[@]}"; do
        demand "$p" || demanded=0
        demandBefore[$p]=$demanded
    done
}

# anyBusy: whether one of the workers worked since it was last looked at.
anyBusy() {
    local p busy=1
    now
    for p in "${workers[@]}"; do
        demand "$p" || continue
        (( (demanded - demandBefore[$p]) / 10000 >= busyShare * (nowMs - demandAt) )) && busy=0
        demandBefore[$p]=$demanded
    done
    demandAt=$nowMs
    return $busy
}

# ended: sets `gone` to the first of the workers (or of the array `needed`) that has ended, if
# one has.
ended() {
    local p
    for p in "${workers[@]}" ${needed[@]+"${needed[@]}"}; do
        [ -d "/proc/$p" ] || { gone=$p; return 0; }
    done
    return 1
}

# untilDone COMMAND...: polls the command (a shell function or a program that does not hang)
# until it succeeds. Gives up (fails) once every one of `workers` has been at rest for
# `restLimit` seconds with the command still failing, once one of them (or of the array
# `needed`) has ended, or after `waitCeiling` seconds. Sets `waited` to what happened, for a
# message.
untilDone() {
    local start restSince why=""
    startWatchingWork
    start=$demandAt
    restSince=$start
    while :; do
        "$@" >/dev/null 2>&1 && return 0
        if ended; then why="process $gone ended"; break; fi
        sleep 0.2
        anyBusy && restSince=$nowMs
        if (( nowMs - restSince >= restLimit * 1000 )); then why="the host, the X server and the window manager at rest for $restLimit s"; break; fi
        if (( nowMs - start >= waitCeiling * 1000 )); then why="$waitCeiling s passed"; break; fi
    done
    # What made it give up may have come after the poll: one more.
    "$@" >/dev/null 2>&1 && return 0
    now
    waited="after $(( (nowMs - start) / 1000 )) s, $why"
    return 1
}

# atRest: waits until all of `workers` have been at rest together for a moment: what they were
# doing is done, and what did not happen can be judged. Fails only when one of them ended or
# after `waitCeiling` seconds.
atRest() {
    local start calm=0
    startWatchingWork
    start=$demandAt
    while (( calm < 2 )); do
        sleep 0.2
        if anyBusy; then calm=0; else calm=$((calm + 1)); fi
        if ended; then waited="process $gone ended"; return 1; fi
        if (( nowMs - start >= waitCeiling * 1000 )); then waited="$waitCeiling s passed"; return 1; fi
    done
}
