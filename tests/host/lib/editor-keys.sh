# The editor's window clicked and typed at with xdotool, as a user does, on an X server with
# openbox: where the keys go as each thing of the editor's opens and closes. Sourced by a check
# that has shown a freshly opened editor (1200 by 700) and set:
#   window             the managed top-level window that holds the editor
#   originX originY    the editor's top left corner on the screen
#   presets kits desktop   the folders of pattern files, kit files and exports
#   fail MESSAGE       a function that ends the check
# walkEditorKeys then goes through the whole walk; it leaves Kick's steps 8 to 16 on (from 0)
# and the pattern file "keys" saved with steps 8 to 15 on.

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
    waitFor 5 lit "$1" || fail "Right and Return after $2 did not switch the step after the keyboard's cell"
    noMoreWindows || fail "Right and Return after $2 opened a window"
}

# openChooser X NAME: the chooser of the overview's button at (X, 461) opens and has the focus.
openChooser() {
    at "$1" 461; click
    waitFor 10 moreWindows || fail "$2 opened no chooser"
    waitFor 10 otherActive || fail "the chooser of $2 did not get the focus"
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
    waitFor 10 noMoreWindows || fail "the chooser of $1 did not close"
    waitFor 10 ownActive || fail "the window did not get the focus back after the chooser of $1"
    sleep 1
}

# Export panel: its button, the MIDI card, "Save to File...", the save dialog's Save, its X.
exportPanel() {
    at 1148 670; click
    waitFor 5 veiled || fail "the export button showed no panel"
}
exportDialog() {
    at 500 282; click  # MIDI
    at 497 475; click  # "Save to File..."
}

walkEditorKeys() {
    base="$(windows)"

    # A freshly opened editor, no step clicked: "Save Pattern As..." takes the typed name.
    at 1143 30; click
    waitFor 5 moreWindows || fail "the Patterns menu did not open"
    sleep 0.3
    menuItem 1; click  # "Save Pattern As..."
    waitFor 5 veiled || fail "\"Save Pattern As...\" showed no dialog"
    sleep 0.5
    keys f i r s t Return
    waitFor 5 test -f "$presets/first.json" || fail "the first \"Save Pattern As...\" took no typed name (nothing saved as first.json)"
    keys Return  # the card
    waitFor 5 unveiled || fail "Return left the card of the first save open"

    stepAt 2; click  # Kick's third step: on, and the keyboard's cell
    waitFor 5 lit 2 || fail "the first click did not switch its step (the step is not where it is looked for)"

    # A click on the seventh step closes each menu and does nothing else.
    local opener x y button name
    for opener in "1143 30 1 Patterns" "924 30 3 Generate's options" "1163 108 1 Misc's density"; do
        read -r x y button name <<<"$opener"
        at "$x" "$y"; click "$button"
        waitFor 5 moreWindows || fail "the $name menu did not open"
        sleep 0.3
        stepAt 6; click
        waitFor 5 noMoreWindows || fail "the $name menu is still open after a click away from it"
        sleep 0.3
        lit 6 && fail "the click that closed the $name menu switched the step under it"
    done

    # A menu closed by Escape: a click 0.1 s later lands (the Patterns menu, then a step's).
    local step
    for opener in "1143 30 1 Patterns 6" "$(stepX 20) 396 3 step's 7"; do
        read -r x y button name step <<<"$opener"
        at "$x" "$y"; click "$button"
        waitFor 5 moreWindows || fail "the $name menu did not open"
        sleep 0.3
        xdotool key Escape
        waitFor 5 noMoreWindows || fail "Escape did not close the $name menu"
        sleep 0.1
        stepAt "$step"; xdotool click 1
        waitFor 5 lit "$step" || fail "a click 0.1 s after Escape closed the $name menu was lost"
    done

    # The trash button clears the pattern; the keys stay at the grid's cell (the eighth step).
    at 1065 670; click
    waitFor 5 unlit 7 || fail "the trash button did not clear the pattern"
    stepOnByKeys 8 "the trash button"

    # Load Kit and Escape.
    openChooser 1152 "Load Kit"
    keys Escape
    closedChooser "Load Kit"
    stepOnByKeys 9 "Load Kit and Escape"

    # Save Kit: the chooser's file name field takes the typed name, Return saves.
    openChooser 1079 "Save Kit"
    keys m y k i t Return
    waitFor 5 test -f "$kits/mykit.drumkit" || fail "the Save Kit chooser took no typed name (no mykit.drumkit)"
    closedChooser "Save Kit"
    stepOnByKeys 10 "Save Kit"

    # Load Kit, the kit saved picked in the list (its first file), Open.
    openChooser 1152 "Load Kit"
    inChooser "Load Drum Kit" 99 94; click
    inChooser "Load Drum Kit" 543 475; click  # Open
    closedChooser "Load Kit and Open"
    unveiled || fail "loading the kit saved showed a card"
    stepOnByKeys 11 "Load Kit and Open"

    # The export panel: a save clicked, its X, Escape, and Escape after Escape closed its dialog.
    exportPanel
    exportDialog
    at 656 428; click  # the dialog's Save
    waitFor 5 test -f "$desktop/korvalo_pattern.mid" || fail "the export's Save wrote no file"
    waitFor 5 unveiled || fail "the export's Save left the panel open"
    stepOnByKeys 12 "the export's Save"

    exportPanel
    at 792 138; click  # X
    waitFor 5 unveiled || fail "the export panel's X did not close it"
    stepOnByKeys 13 "the export panel's X"

    exportPanel
    keys Escape
    waitFor 5 unveiled || fail "Escape did not close the export panel"
    stepOnByKeys 14 "Escape in the export panel"

    exportPanel
    exportDialog
    keys Escape
    veiled || fail "Escape in the export's save dialog closed the panel too"
    keys Escape
    waitFor 5 unveiled || fail "Escape after the export's save dialog was cancelled did not close the panel"
    stepOnByKeys 15 "the export's save dialog cancelled and the panel closed by Escape"

    # "Save Pattern As...": Return saves, the card closes with Return; then Escape cancels.
    local ending
    for ending in Return Escape; do
        at 1143 30; click
        waitFor 5 moreWindows || fail "the Patterns menu did not open"
        sleep 0.3
        menuItem 1; click  # "Save Pattern As..."
        waitFor 5 veiled || fail "\"Save Pattern As...\" showed no dialog"
        if [ "$ending" = Return ]; then
            keys BackSpace k e y s Return
            waitFor 5 test -f "$presets/keys.json" || fail "Return in the name dialog saved nothing"
            keys Return  # the card
        else
            keys x Escape
        fi
        waitFor 5 unveiled || fail "$ending left the name dialog or its card open"
    done
    stepOnByKeys 16 "Escape in the name dialog"
}
