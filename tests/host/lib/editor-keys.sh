# The editor's window clicked and typed at with xdotool, as a user does, on an X server with
# openbox: where the keys go as each thing of the editor's opens and closes. Sourced by a check
# that has sourced key-waits.sh; before a walk it shows a freshly opened editor (1200 by 700) and sets:
#   window             the managed top-level window that holds the editor
#   originX originY    the editor's top left corner on the screen
#   presets kits desktop   the folders of pattern files, kit files and exports
#   workers            the processes whose work the waits follow (key-waits.sh)
#   fail MESSAGE       a function that ends the check
# walkEditorKeys then goes through the whole walk; it leaves Kick's steps 8 to 16 on (from 0)
# and the pattern file "keys" saved with steps 8 to 15 on. walkSwitchAway, after it, goes to
# another program's window right after a chooser closed. Every wait lasts while the programs
# work (untilDone); what did not happen is judged once they rest (atRest).

# at X Y: moves the pointer to the editor's point (X, Y). stepAt STEP: Kick's step (from 0).
at() { xdotool mousemove $((originX + $1)) $((originY + $2)); }
stepX() {  # the centre of a step of a 32-step row in the 1200-pixel editor: cells of 762 / 32
    echo $((230 + ($1 * 762 + 381) / 32 + 2 * $1 + 12 * ($1 / 4)))  # pixels, 2 between, 14 per beat
}
stepAt() { at "$(stepX "$1")" 396; }
pixel() {  # the colour at the editor's point (X, Y): "R G B"
    import -window root -crop "1x1+$((originX + $1))+$((originY + $2))" -depth 8 txt:- \
        | sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
lit() { set -- $(pixel "$(stepX "$1")" 396); [ $(($1 + $2 + $3)) -gt 300 ]; }  # Kick's step STEP is on
veiled() { set -- $(pixel 600 30); [ $(($1 + $2 + $3)) -lt 40 ]; }  # a card or dialog covers the window
unveiled() { ! veiled; }
unlit() { ! lit "$1"; }
windows() {  # the windows on the screen, menus and dialogs too (a window manager's frames)
    { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null || true; } | wc -l
}
moreWindows() { [ "$(windows)" -gt "$base" ]; }
noMoreWindows() { [ "$(windows)" -le "$base" ]; }
ownActive() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }
otherActive() { ! ownActive; }
click() { xdotool click "${1:-1}"; sleep 0.3; }
keys() { xdotool key --delay 150 "$@"; sleep 0.3; }

# menuItem N: moves the pointer onto the menu's item N (from 0): the topmost window on the screen
# is the menu, its items 22 pixels high (hosts place a menu differently around its button).
menuItem() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --maxdepth 1 --name '' | tail -n 1)")"
    xdotool mousemove $((X + 40)) $((Y + 11 + 22 * $1))
}

# Right and Return: Kick's step STEP (the one after the keyboard's cell) comes on.
stepOnByKeys() {
    keys Right Return
    untilDone lit "$1" || fail "Right and Return after $2 did not switch the step after the keyboard's cell ($waited)"
    atRest || fail "the programs did not come to rest after Right and Return after $2 ($waited)"
    noMoreWindows || fail "Right and Return after $2 opened a window"
}

# openChooser X NAME: the chooser of the overview's button at (X, 461) opens and has the focus.
openChooser() {
    at "$1" 461; click
    untilDone moreWindows || fail "$2 opened no chooser ($waited)"
    untilDone otherActive || fail "the chooser of $2 did not get the focus ($waited)"
    sleep 1  # as a person, who looks at the chooser first
}

# inChooser TITLE X Y: moves the pointer to the point (X, Y) of the chooser window TITLE.
inChooser() {
    local chooser left top
    chooser="$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)"
    [ -n "$chooser" ] || fail "no chooser named $1"
    left="$(xwininfo -id "$chooser" | sed -n 's/.*Absolute upper-left X: *//p')"
    top="$(xwininfo -id "$chooser" | sed -n 's/.*Absolute upper-left Y: *//p')"
    xdotool mousemove $((left + $2)) $((top + $3))
}

# closedChooser NAME: the chooser has gone and the editor's window has the focus again.
closedChooser() {
    untilDone noMoreWindows || fail "the chooser of $1 did not close ($waited)"
    untilDone ownActive || fail "the window did not get the focus back after the chooser of $1 ($waited)"
    sleep 1
}

# Export panel: its button, the MIDI card, "Save to File...", the save dialog's Save, its X.
exportPanel() {
    at 1148 670; click
    untilDone veiled || fail "the export button showed no panel ($waited)"
}
exportDialog() {
    at 500 282; click  # MIDI
    at 497 475; click  # "Save to File..."
}

walkEditorKeys() {
    base="$(windows)"

    # A freshly opened editor, no step clicked: "Save Pattern As..." takes the typed name.
    at 1143 30; click
    untilDone moreWindows || fail "the Patterns menu did not open ($waited)"
    sleep 0.3
    menuItem 1; click  # "Save Pattern As..."
    untilDone veiled || fail "\"Save Pattern As...\" showed no dialog ($waited)"
    sleep 0.5
    keys f i r s t Return
    untilDone test -f "$presets/first.json" || fail "the first \"Save Pattern As...\" took no typed name (nothing saved as first.json) ($waited)"
    keys Return  # the card
    untilDone unveiled || fail "Return left the card of the first save open ($waited)"

    stepAt 2; click  # Kick's third step: on, and the keyboard's cell
    untilDone lit 2 || fail "the first click did not switch its step (the step is not where it is looked for) ($waited)"

    # A click on the seventh step closes each menu and does nothing else.
    local opener x y button name
    for opener in "1143 30 1 Patterns" "924 30 3 Generate's options" "1163 108 1 Misc's density"; do
        read -r x y button name <<<"$opener"
        at "$x" "$y"; click "$button"
        untilDone moreWindows || fail "the $name menu did not open ($waited)"
        sleep 0.3
        stepAt 6; click
        untilDone noMoreWindows || fail "the $name menu is still open after a click away from it ($waited)"
        atRest || fail "the programs did not come to rest after the $name menu closed ($waited)"
        lit 6 && fail "the click that closed the $name menu switched the step under it"
    done

    # A menu closed by Escape: a click 0.1 s later lands (the Patterns menu, then a step's).
    local step
    for opener in "1143 30 1 Patterns 6" "$(stepX 20) 396 3 step's 7"; do
        read -r x y button name step <<<"$opener"
        at "$x" "$y"; click "$button"
        untilDone moreWindows || fail "the $name menu did not open ($waited)"
        sleep 0.3
        xdotool key Escape
        untilDone noMoreWindows || fail "Escape did not close the $name menu ($waited)"
        sleep 0.1
        stepAt "$step"; xdotool click 1
        untilDone lit "$step" || fail "a click 0.1 s after Escape closed the $name menu was lost ($waited)"
    done

    # The trash button clears the pattern; the keys stay at the grid's cell (the eighth step).
    at 1065 670; click
    untilDone unlit 7 || fail "the trash button did not clear the pattern ($waited)"
    stepOnByKeys 8 "the trash button"

    # Load Kit and Escape.
    openChooser 1152 "Load Kit"
    keys Escape
    closedChooser "Load Kit"
    stepOnByKeys 9 "Load Kit and Escape"

    # Save Kit: the chooser's file name field takes the typed name, Return saves; Right and Return
    # typed as soon as the chooser has gone reach the grid.
    openChooser 1079 "Save Kit"
    keys m y k i t Return
    untilDone test -f "$kits/mykit.drumkit" || fail "the Save Kit chooser took no typed name (no mykit.drumkit) ($waited)"
    untilDone noMoreWindows || fail "the chooser of Save Kit did not close ($waited)"
    stepOnByKeys 10 "Save Kit, typed as soon as its chooser closed"
    untilDone ownActive || fail "the window did not keep the focus after the chooser of Save Kit ($waited)"

    # Load Kit, the kit saved picked in the list (its first file), Open.
    openChooser 1152 "Load Kit"
    inChooser "Load Drum Kit" 99 94; click
    inChooser "Load Drum Kit" 543 475; click  # Open
    closedChooser "Load Kit and Open"
    atRest || fail "the programs did not come to rest after the kit was loaded ($waited)"
    unveiled || fail "loading the kit saved showed a card"
    stepOnByKeys 11 "Load Kit and Open"

    # The export panel: a save clicked, its X, Escape, and Escape after Escape closed its dialog.
    exportPanel
    exportDialog
    at 656 428; click  # the dialog's Save
    untilDone test -f "$desktop/korvalo_pattern.mid" || fail "the export's Save wrote no file ($waited)"
    untilDone unveiled || fail "the export's Save left the panel open ($waited)"
    stepOnByKeys 12 "the export's Save"

    exportPanel
    at 792 138; click  # X
    untilDone unveiled || fail "the export panel's X did not close it ($waited)"
    stepOnByKeys 13 "the export panel's X"

    exportPanel
    keys Escape
    untilDone unveiled || fail "Escape did not close the export panel ($waited)"
    stepOnByKeys 14 "Escape in the export panel"

    exportPanel
    exportDialog
    keys Escape
    atRest || fail "the programs did not come to rest after Escape in the export's save dialog ($waited)"
    veiled || fail "Escape in the export's save dialog closed the panel too"
    keys Escape
    untilDone unveiled || fail "Escape after the export's save dialog was cancelled did not close the panel ($waited)"
    stepOnByKeys 15 "the export's save dialog cancelled and the panel closed by Escape"

    # "Save Pattern As...": Return saves, the card closes with Return; then Escape cancels.
    local ending
    for ending in Return Escape; do
        at 1143 30; click
        untilDone moreWindows || fail "the Patterns menu did not open ($waited)"
        sleep 0.3
        menuItem 1; click  # "Save Pattern As..."
        untilDone veiled || fail "\"Save Pattern As...\" showed no dialog ($waited)"
        if [ "$ending" = Return ]; then
            keys BackSpace k e y s Return
            untilDone test -f "$presets/keys.json" || fail "Return in the name dialog saved nothing ($waited)"
            keys Return  # the card
        else
            keys x Escape
        fi
        untilDone unveiled || fail "$ending left the name dialog or its card open ($waited)"
    done
    stepOnByKeys 16 "Escape in the name dialog"
}

# The other program's window of walkSwitchAway: `other` (its id) shows the keys it gets in the
# file `otherLog` (xev's report); `otherX otherY` is a point on it.

# startOtherProgram WORK: xev beside the editors' windows, its log in WORK; adds it to `pids`,
# sets `otherPid` and waits (with `workers` the display's processes and it) until it shows.
startOtherProgram() {
    otherLog="$1/other.log"
    xev -geometry 300x250+1600+900 -name "other program" -event keyboard >"$otherLog" 2>&1 &
    otherPid=$!
    pids+=("$otherPid")
    workers=("${displayPids[@]}" "$otherPid")
    untilDone xdotool search --onlyvisible --name '^other program$' || fail "the other program's window did not show ($waited)"
    other="$(xdotool search --onlyvisible --name '^other program$' | head -n 1)"
    otherX=1750 otherY=1050
}
otherHasTheFocus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$other" ]; }
returnsAtOther() { grep -c 'keysym 0xff0d, Return' "$otherLog" 2>/dev/null || true; }
moreReturnsAtOther() { [ "$(returnsAtOther)" -gt "$1" ]; }

# walkSwitchAway STEP...: for each way of going to another window (Alt+Tab, an activation asked
# of the window manager, an instant click on it), the user is at the other window, clicks one of
# Kick's steps STEP (off: it comes on, and is the keyboard's cell), opens Load Kit's chooser and
# closes it with Escape; at once goes to the other window, and 2 s later types Return there. The
# other window gets the key and keeps the focus; the step stays on (Return on the grid would
# switch it off). The steps are switched off again at the end.
walkSwitchAway() {
    local way step returns
    for way in "Alt+Tab" "an activation" "a click"; do
        step=$1
        shift
        xdotool mousemove "$otherX" "$otherY" click 1
        untilDone otherHasTheFocus || fail "a click on the other window did not give it the focus ($waited)"
        stepAt "$step"; click
        untilDone lit "$step" || fail "a click on a step after the other window had the focus did not switch it ($waited)"
        untilDone ownActive || fail "the window did not get the focus by a click ($waited)"
        openChooser 1152 "Load Kit"
        xdotool key Escape
        untilDone noMoreWindows || fail "Escape did not close the chooser of Load Kit ($waited)"
        case $way in
            "Alt+Tab") xdotool key alt+Tab ;;
            "an activation") wmctrl -i -a "$other" ;;
            "a click") xdotool mousemove "$otherX" "$otherY" click 1 ;;
        esac
        sleep 2  # at the other window for a while
        returns="$(returnsAtOther)"
        xdotool key Return
        untilDone moreReturnsAtOther "$returns" || fail "Return typed 2 s after $way to the other window right after the chooser closed did not reach it ($waited; the focus is on window $(printf 0x%x "$(xdotool getwindowfocus 2>/dev/null || echo 0)"), the other is $(printf 0x%x "$other"))"
        atRest || fail "the programs did not come to rest after Return at the other window ($waited)"
        lit "$step" || fail "Return typed at the other window after $way switched the editor's step"
        otherHasTheFocus || fail "the other window lost the focus after $way"
        set -- "$@" "$step"
    done
    for step in "$@"; do
        stepAt "$step"; click
        untilDone unlit "$step" || fail "a click did not switch the step off again ($waited)"
    done
}
