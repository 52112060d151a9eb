#!/usr/bin/env bash
# The real program under Xvfb, in a private keyring, with screenshots:
#   1. a fresh data directory: the start routine's main window (1340 x 880) appears in the theme's
#      colour from its first frame and renders, and the program says once that the session has no
#      tray host; Ctrl+N there opens a compose window over it, and what is typed right after Ctrl+N,
#      before that window shows and while its page loads, lands in To;
#   2. the same directory filled with a small mailbox (tests/gui/smoke_mailbox.json, by the headless
#      host next to the binary): the main window shows the sidebar, the inbox and, after a click on
#      its first row, that message in the reading pane;
#      then a click on Settings at the foot of the sidebar opens the settings dialog, and a click on
#      its Close button under the button's tooltip closes both, as a right click on a folder under
#      its tooltip opens the folder's menu without it; in a second start, a double-click on that
#      row opens it in a message window, Ctrl+R there writes the reply inline, and its pop-out
#      button moves the reply to a compose window;
#   3. the same directory with the store key gone from the keyring: the unlock window (560 x 620)
#      appears instead, asking for the recovery key.
# usage: window_smoke.sh QUILLSTORK_BINARY [SCREENSHOT_DIR]
# Screenshots go to SCREENSHOT_DIR (default: $TMPDIR or /tmp) as quillstork-smoke-main.png,
# quillstork-smoke-compose.png, quillstork-smoke-mailbox.png, quillstork-smoke-settings.png,
# quillstork-smoke-folder-menu.png, quillstork-smoke-reply.png,
# quillstork-smoke-popout.png and quillstork-smoke-unlock.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?usage: window_smoke.sh QUILLSTORK_BINARY [SCREENSHOT_DIR]}")
shots=$(realpath "${2:-${TMPDIR:-/tmp}}")

# Everything below needs the private session bus and keyring.
if [ -z "${QS_KEYRING_SCRATCH:-}" ]; then
  exec "$here/../support/with_keyring.sh" bash "$0" "$binary" "$shots"
fi

# On failure the program's own log comes too: a refused command or a failed start says why.
fail() {
  echo "window smoke: $*" >&2
  if [ -s "${data:-}.log" ]; then
    echo "window smoke: the program's log:" >&2
    tail -n 40 "$data.log" >&2
  fi
  exit 1
}

# Xvfb picks the display number itself (-displayfd): a number found free here could be taken by a
# smoke test started beside this one, whose Xvfb would then serve both.
# No reset when the last client leaves: a program started during one could not open the display.
# No key repeat: xdotool presses and lets go of each key, and on a loaded machine the gap between
# the two can pass the repeat delay, so a key typed once arrived several times ("fridddddday").
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset -r 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
data=$(mktemp -d "${TMPDIR:-/tmp}/qs-smoke.XXXXXX")
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$data" "$numfile"
}
trap cleanup EXIT
display=""
for _ in $(seq 100); do
  display=$(tr -dc '0-9' <"$numfile")
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] || fail "Xvfb did not start"

export DISPLAY=":$display" QUILLSTORK_DATA_DIR="$data" NO_AT_BRIDGE=1
# WebKit's own libraries are not built with the sanitizers; their allocations are not ours to judge.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# Waits for a top-level window titled "Quillstork" (or TITLE, a pattern) of the given size; prints
# its geometry WxH+X+Y. With no window manager GTK may map a centred window at +0+0 and move it a
# moment later, so only a geometry seen twice in a row counts.
wait_for_window() {
  local size=$1 title=${2:-Quillstork} seen="" now
  for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then fail "the program ended early"; fi
    now=$(xwininfo -root -tree 2>/dev/null | grep -E "\"${title}\".* ${size}\+" | head -n1 |
      grep -oE "${size}\+[0-9]+\+[0-9]+" | head -n1 || true)
    if [ -n "$now" ] && [ "$now" = "$seen" ]; then
      echo "$now"
      return 0
    fi
    seen=$now
    sleep 0.5
  done
  xwininfo -root -tree >&2 || true
  fail "no ${size} window titled Quillstork"
}

# The colour of a screenshot's pixel as R,G,B.
pixel_at() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

# True when two R,G,B colours differ by at most 2 in each part.
same_colour() {
  awk -v got="$1" -v want="$2" 'BEGIN {
    split(got, g, ","); split(want, t, ",")
    for (i = 1; i <= 3; i++) if (g[i] - t[i] > 2 || t[i] - g[i] > 2) exit 1
  }'
}

# The window's part of the screen must hold the rendered page: not one flat colour (an empty or
# black web view fails), and the theme's colour where the page's style sheet puts it (a page whose
# style sheet did not load is plain white there).
check_rendered() {
  local shot=$1 geometry=$2 x=$3 y=$4 want=$5 w h ox oy deviation got
  IFS='x+' read -r w h ox oy <<<"$geometry"
  deviation=$(convert "$shot" -crop "$geometry" +repage -colorspace Gray -format "%[fx:standard_deviation]" info:)
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }' || fail "$shot: the window looks blank"
  [ "$x" -lt 0 ] && x=$((w + x))
  [ "$y" -lt 0 ] && y=$((h + y))
  got=$(pixel_at "$shot" $((ox + x)) $((oy + y)))
  same_colour "$got" "$want" || fail "$shot: the colour at $x,$y of the window is $got, not the theme's $want (style sheet not applied?)"
}

# A store with an account whose recovery key is not saved shows a reminder once the page has been
# quiet for a moment, dimming the window under it. Awaited and closed with Escape before any click,
# it cannot open between a click and the screenshot that checks it.
close_reminder() {
  local ox oy shot="$data.reminder.png"
  IFS='x+' read -r _ _ ox oy <<<"$1"
  for _ in $(seq 60); do
    sleep 1
    import -display "$DISPLAY" -window root "$shot"
    if ! same_colour "$(pixel_at "$shot" $((ox + 670)) $((oy + 20)))" 251,248,243; then
      xdotool key Escape
      for _ in $(seq 10); do
        sleep 0.5
        import -display "$DISPLAY" -window root "$shot"
        same_colour "$(pixel_at "$shot" $((ox + 670)) $((oy + 20)))" 251,248,243 && rm -f "$shot" && return 0
      done
      fail "Escape did not close the recovery-key reminder (see $shot)"
    fi
  done
  fail "the recovery-key reminder did not open (see $shot)"
}

# size, screenshot, then a point of the window (negative: from the right or bottom edge) and the
# theme colour expected there; optionally a point of the window to click before the screenshot.
run_until_window() {
  local size=$1 shot=$2 geometry ox oy
  "$binary" >"$data.log" 2>&1 &
  app=$!
  geometry=$(wait_for_window "$size")
  # Before its page paints, a window shows the theme's background, never white. On a busy machine
  # the mapped window may not have drawn at all yet (the screen's black shows through): every frame
  # is looked at until the theme's colour shows, and none may be anything else.
  if [ -n "${first_frame:-}" ]; then
    IFS='x+' read -r _ _ ox oy <<<"$geometry"
    local frames=""
    for _ in $(seq 300); do
      import -display "$DISPLAY" -window root "$shot"
      got=$(pixel_at "$shot" $((ox + $3)) $((oy + $4)))
      frames="$frames $got"
      same_colour "$got" "$first_frame" && break
      same_colour "$got" 0,0,0 || fail "a frame of the window before its page is $got at $3,$4, not the theme's $first_frame"
    done
    same_colour "$got" "$first_frame" || fail "the window never showed the theme's $first_frame at $3,$4:$frames"
  fi
  # The page renders after the window maps; on a busy machine that takes a while, and its first
  # frames may still lack parts of the page.
  for _ in $(seq 90); do
    sleep 1
    import -display "$DISPLAY" -window root "$shot"
    if [ -n "${6:-}" ]; then
      # The colour checked comes only with the click below: wait for a painted page, then click.
      convert "$shot" -crop "$geometry" +repage -colorspace Gray -format "%[fx:standard_deviation]" info: |
        awk '{ exit !($1 > 0.01) }' && break
    else
      (check_rendered "$shot" "$geometry" "$3" "$4" "$5" 2>/dev/null) && break
    fi
  done
  sleep 1
  if [ -n "${6:-}" ]; then
    close_reminder "$geometry"
    IFS='x+' read -r _ _ ox oy <<<"$geometry"
    # The list may still be filling: try again until the click selects the row. The colours at the
    # point before and after each click go to the log for a failure's report: the row's hover
    # colour says the pointer reached the page.
    local seen=""
    for _ in $(seq 30); do
      xdotool mousemove $((ox + $6)) $((oy + $7)) key Escape
      sleep 1
      import -display "$DISPLAY" -window root "$shot"
      seen="$seen $(pixel_at "$shot" $((ox + $6)) $((oy + $7)))"
      xdotool click 1
      sleep 2
      import -display "$DISPLAY" -window root "$shot"
      (check_rendered "$shot" "$geometry" "$3" "$4" "$5" 2>/dev/null) && break
      seen="$seen>$(pixel_at "$shot" $((ox + $6)) $((oy + $7)))"
    done
    echo "window smoke: colours before>after each click:$seen" >>"$data.log"
  fi
  import -display "$DISPLAY" -window root "$shot"
  check_rendered "$shot" "$geometry" "$3" "$4" "$5"
  [ -n "${after_shot:-}" ] && "$after_shot" "$geometry"
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=""
}

# Ctrl+N opens a compose window (800 x 740) centred over the main window. Typed right after Ctrl+N,
# before that window exists, an address waits while it is built and its page loads, and lands in To,
# the first row under the 46 px title bar: clearing the focused field then empties that row.
compose_over_main() {
  local geometry=$1 ow oh ox oy compose cw ch cx cy row changed shot="$shots/quillstork-smoke-compose.png"
  IFS='x+' read -r ow oh ox oy <<<"$geometry"
  xdotool mousemove $((ox + 670)) $((oy + 300)) key ctrl+n type --delay 40 "held@keys.example"
  compose=$(wait_for_window 800x740 "New message - Quillstork")
  IFS='x+' read -r cw ch cx cy <<<"$compose"
  ((cx >= ox && cy >= oy && cx + cw <= ox + ow && cy + ch <= oy + oh)) ||
    fail "the compose window ($compose) does not lie over the main window ($geometry)"
  row="800x44+$cx+$((cy + 46))"
  for _ in $(seq 30); do
    sleep 1
    import -display "$DISPLAY" -window root "$shot"
    (check_rendered "$shot" "$compose" 400 6 251,248,243 2>/dev/null) && break
  done
  sleep 2
  import -display "$DISPLAY" -window root "$shot"
  convert "$shot" -crop "$row" +repage "$data.typed.png"
  xdotool key ctrl+a BackSpace
  sleep 1
  import -display "$DISPLAY" -window root "$data.cleared.png"
  convert "$data.cleared.png" -crop "$row" +repage "$data.cleared.png"
  changed=$(compare -metric AE "$data.typed.png" "$data.cleared.png" null: 2>&1 || true)
  rm -f "$data.typed.png" "$data.cleared.png"
  awk -v n="${changed%% *}" 'BEGIN { exit !(n > 150) }' ||
    fail "what was typed while the compose window loaded is not in To ($changed pixels of its row changed; see $shot)"
}

# The top bar is --bg (#fbf8f3), which every window shows before its page paints; the unlock window
# is --reader (#fdfbf8).
first_frame=251,248,243 after_shot=compose_over_main run_until_window 1340x880 "$shots/quillstork-smoke-main.png" 670 20 251,248,243
[ -e "$data/quillstork.db" ] || fail "the first start made no database"
# The session has no tray host: the program says so once and stands in with an X tray icon.
[ "$(grep -cxF "[quillstork] no StatusNotifierItem tray host; showing the icon in an X system tray if there is one" \
  "$data.log")" = 1 ] ||
  { cat "$data.log" >&2; fail "the missing tray host was not reported once"; }

# The first row of the list (below the 72 px top bar, the list head and its header), once clicked
# between its sender and its subject, is selected (--accent-soft) and its message shows beside it.
host="$(dirname "$binary")/tests/support/qs_headless_host"
"$host" --data-dir "$data" --seed "$here/smoke_mailbox.json" >/dev/null || fail "the mailbox was not seeded"
# Settings at the foot of the sidebar opens the dialog with "Accounts" chosen (--accent-soft); an
# Escape first closes whatever a stray key may have opened, and leaves Settings open.
open_settings() {
  local geometry=$1 ox oy shot="$shots/quillstork-smoke-settings.png"
  IFS='x+' read -r _ _ ox oy <<<"$geometry"
  for _ in $(seq 10); do
    xdotool mousemove $((ox + 140)) $((oy + 854)) key Escape
    sleep 1
    xdotool click 1
    sleep 2
    import -display "$DISPLAY" -window root "$shot"
    (check_rendered "$shot" "$geometry" 480 218 253,230,214 2>/dev/null) && break
  done
  check_rendered "$shot" "$geometry" 480 218 253,230,214
  close_settings_under_its_tooltip "$geometry"
}
# The dialog's Close button (top right) shows its dark "Close" tooltip below the pointer; a click
# closes the dialog and the tooltip with it. The same for a folder's menu, opened at the pointer by
# the right button: the folder's tooltip goes and does not cover the menu's first items.
close_settings_under_its_tooltip() {
  tooltip_goes_with_click "$1" 1022 170 1 "Settings' Close button"
  tooltip_goes_with_click "$1" 98 465 3 "the folder Harbour bridge"
  xdotool key Escape
}
# tooltip_goes_with_click GEOMETRY X Y BUTTON WHAT: the pointer rests at X,Y in the window until the
# dark tooltip shows 22 px below it; a click with BUTTON leaves that place light.
tooltip_goes_with_click() {
  local ox oy x y tip shot="$data.tooltip.png" seen=""
  IFS='x+' read -r _ _ ox oy <<<"$1"
  x=$((ox + $2)) y=$((oy + $3))
  tip="40x16+$((x - 17))+$((y + 22))"
  xdotool mousemove $((x - 1)) $((y - 1)) sleep 0.2 mousemove "$x" "$y"
  for _ in $(seq 20); do
    sleep 0.5
    import -display "$DISPLAY" -window root "$shot"
    seen=$(convert "$shot" -crop "$tip" +repage -colorspace Gray -format "%[fx:mean]" info:)
    awk -v m="$seen" 'BEGIN { exit !(m < 0.4) }' && break
  done
  awk -v m="$seen" 'BEGIN { exit !(m < 0.4) }' || fail "$5 showed no tooltip (see $shot)"
  xdotool click "$4"
  sleep 2
  import -display "$DISPLAY" -window root "$shot"
  seen=$(convert "$shot" -crop "$tip" +repage -colorspace Gray -format "%[fx:mean]" info:)
  echo "window smoke: under the tooltip of $5 after the click: $seen" >>"$data.log"
  awk -v m="$seen" 'BEGIN { exit !(m > 0.8) }' || fail "the tooltip of $5 stayed after its click (see $shot)"
  if [ "$4" = 3 ]; then cp "$shot" "$shots/quillstork-smoke-folder-menu.png"; fi
  rm -f "$shot"
}
after_shot=open_settings run_until_window 1340x880 "$shots/quillstork-smoke-mailbox.png" 380 173 253,230,214 380 173

# The selected row, double-clicked, opens in a message window (860 x 760); Ctrl+R there shows the
# reply inline: its head, under the 46 px title bar, replaces the reader's, and its pop-out button
# sits left of Close (32 px buttons, 4 px apart, 16 px from the right, 12 px from the top). The
# pop-out opens a compose window (800 x 740) holding the reply, titled with its subject.
reply_in_message_window() {
  local geometry=$1 ox oy mw mx my head shot="$shots/quillstork-smoke-reply.png" compose
  IFS='x+' read -r _ _ ox oy <<<"$geometry"
  xdotool mousemove $((ox + 380)) $((oy + 173)) key Escape click --repeat 2 --delay 120 1
  mw=$(wait_for_window 860x760 "([^\"]* - )?Quillstork")
  IFS='x+' read -r _ _ mx my <<<"$mw"
  head="860x60+$mx+$((my + 47))"
  for _ in $(seq 30); do
    sleep 1
    import -display "$DISPLAY" -window root "$shot"
    (check_rendered "$shot" "$mw" 400 6 251,248,243 2>/dev/null) && break
  done
  sleep 2
  import -display "$DISPLAY" -window root "$shot"
  convert "$shot" -crop "$head" +repage "$data.reader.png"
  xdotool mousemove $((mx + 40)) $((my + 740)) click 1 sleep 0.5 key ctrl+r
  for _ in $(seq 30); do
    sleep 1
    import -display "$DISPLAY" -window root "$shot"
    convert "$shot" -crop "$head" +repage "$data.head.png"
    changed=$(compare -metric AE "$data.reader.png" "$data.head.png" null: 2>&1 || true)
    awk -v n="${changed%% *}" 'BEGIN { exit !(n > 500) }' && break
  done
  rm -f "$data.reader.png" "$data.head.png"
  sleep 1
  if xwininfo -root -tree | grep -qE " 800x740\+"; then fail "the reply opened in a window of its own, not inline"; fi
  xdotool mousemove $((mx + 860 - 16 - 32 - 4 - 16)) $((my + 47 + 12 + 16)) click 1
  compose=$(wait_for_window 800x740 "Re: Site visit - Quillstork")
  shot="$shots/quillstork-smoke-popout.png"
  # The title follows the reply's subject at once; the page's paint may come a moment later.
  sleep 3
  for _ in $(seq 30); do
    import -display "$DISPLAY" -window root "$shot"
    (check_rendered "$shot" "$compose" 400 6 251,248,243 2>/dev/null) && return 0
    sleep 1
  done
  check_rendered "$shot" "$compose" 400 6 251,248,243
}
after_shot=reply_in_message_window run_until_window 1340x880 "$shots/quillstork-smoke-mailbox.png" 380 173 253,230,214 380 173

secret-tool clear service Quillstork-test user store-key
run_until_window 560x620 "$shots/quillstork-smoke-unlock.png" 8 -8 253,251,248
rm -f "$data.log"
echo "window smoke: main (empty and with mail), settings, message with an inline reply, compose and unlock windows rendered ($shots/quillstork-smoke-*.png)"
