#!/usr/bin/env bash
# Installs what is missing, builds the release build, lays out a demo
# installation under demo/ and starts the launcher there, showing the
# start-up paths that exist so far:
#   1. the first start on a machine: the welcome screen (the stand-in welcome
#      movie) opens, a screenshot goes to demo/welcome.png, and the
#      file-monitor service is set up through the service-control program;
#      then a click on the movie's Edit button hands the editor a new file;
#   2. a second start: the service is left alone;
#   3. a direct launch of the editor with a picture: no window at all; the
#      editor (the stand-in suite application) is started through the
#      installed-application registry and records the call it received;
#   3b. a direct launch to an organizer that already runs: it gets the call,
#      and no second process starts;
#   4. a start in German, and a second launcher that brings the first forward;
#   5. a sign-in through the movie's Sign In button: the registry holds the
#      user name, first name and ticket protected, and the next start shows
#      the account (demo/signed-in.png).
# Each step says what it checked; the programs' own output goes to
# demo/launcher.log. Ends with 1 when a check failed. Without a display
# everything runs under Xvfb.
#   ZERIN_DEMO_SECONDS   how long the second start's window stays open (default 8)
#   ZERIN_JOBS           how many compile jobs the build runs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"
demo="$root/demo"
bin="$root/build/release/bin"
seconds="${ZERIN_DEMO_SECONDS:-8}"

if [ "${ZERIN_DEMO_STEPS_ONLY:-}" != "1" ]; then
  ./tools/install-deps.sh
  # The same release tree as ./test.sh and bench/compare.sh (benchmarks
  # configured too); only the demo's programs are built here.
  ./tools/release-tree.sh build/release
  cmake --build build/release -j"${ZERIN_JOBS:-$(nproc)}" --target tqllauncher zerin-sc zerin-reg kvd zerin-browser mirplay welcome_movies \
    zerin-suiteapp pxr_cdb

  echo "== Laying out a demo installation in demo/"
  rm -rf "$demo"
  program="$demo/machine/opt/zerin"
  mkdir -p "$program/Assets" "$demo/home/Pictures" "$demo/config" "$demo/data" "$demo/runtime" "$demo/tmp"
  chmod 0700 "$demo/runtime"
  cp "$bin/tqllauncher" "$bin/zerin-sc" "$program/"
  # The player library and the welcome movies (stand-ins made by the build).
  cp "$bin/libmirplay.so" "$program/"
  cp -r "$bin/Required" "$program/Required"
  # The installed layout: Assets/bitmaps/... and Assets/locale/...
  cp -r assets/common/. "$program/Assets/"
  cp -r assets/locale "$program/Assets/locale"
  printf 'not really a picture\n' > "$demo/home/Pictures/Summer Day.jpg"
  # The stand-in content library with a small catalogue, and the stand-in
  # Musewell browser where the launcher looks for it.
  cp "$bin/libkvd.so" "$program/"
  mkdir -p "$program/Zerin/TessawebMusewellBrowser" "$demo/catalogue"
  cp "$bin/zerin-browser" "$program/Zerin/TessawebMusewellBrowser/TessawebMusewellBrowser.exe"
  printf '%s\n' 'client-id TQL-DEMO' 'services 1' 'item wspd live demo-pod 1 Demo Pod' > "$demo/catalogue/catalogue.txt"
  # The suite's other applications: the organizer, the editor, the video
  # product and the sync agent are all the stand-in suite application,
  # installed through the stand-in configuration database's data file.
  # Each is installed under its own name (a link): started with an empty
  # command line, the stand-in takes that name as its specifier.
  cp "$bin/zerin-suiteapp" "$bin/libpxr_cdb.so" "$program/"
  mkdir -p "$program/suite"
  {
    echo "entity suite"
    for app in tqlorganizer-7.0 tqleditor-7.0 kinetraquillory-7.0 quillorysyncagent-1.0-en_us; do
      ln -s ../zerin-suiteapp "$program/suite/$app"
      echo "property /zerin/vorteltalk/$app::Path = $program/suite/$app"
    done
  } > "$demo/suite.cdb"

  if [ -z "${DISPLAY:-}" ]; then
    echo "== No display: running the launcher under Xvfb (a virtual X server)"
    exec env ZERIN_DEMO_STEPS_ONLY=1 xvfb-run -a -s "-screen 0 1280x800x24" "$root/run.sh"
  fi
fi

program="$demo/machine/opt/zerin"
export HOME="$demo/home" XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data"
export XDG_RUNTIME_DIR="$demo/runtime" TMPDIR="$demo/tmp" ZERIN_MACHINE_ROOT="$demo/machine"
export ZERIN_SC_LOG="$demo/sc.log"
# Without a session bus (as under Xvfb) the toolkit's look for one fails at
# once, rather than starting a bus of its own that would outlive the demo.
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$demo/no-session-bus}"
export ZERIN_KVD_CATALOGUE="$demo/catalogue" ZERIN_BROWSER_RECORD="$demo/browser.log"
# The installed suite applications, what they record, and how long the ones
# the launcher starts stay (they end by themselves).
export ZERIN_CDB_DATA="$demo/suite.cdb" ZERIN_SUITEAPP_RECORD="$demo/suite.log" ZERIN_SUITEAPP_LIFETIME=30
# Everything the programs write for developers (the launcher's debug lines,
# the stand-ins' and the X tools' messages) goes here, a section per step;
# the story on the terminal says what each step did and checked.
log="$demo/launcher.log"
: > "$log"
: > "$ZERIN_SC_LOG"
reg() { "$bin/zerin-reg" "$@"; }

# ---- Checks ----
failed=0
# check TEXT COMMAND...: runs the command and says whether TEXT held.
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "   checked: $what"
  else
    echo "   CHECK FAILED: $what"
    failed=$((failed + 1))
  fi
}
# Waits up to 20 s for COMMAND... to succeed.
wait_until() {
  local _
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The log's size now: where the current step's section begins.
step_mark=0
begin_step() {
  echo
  echo "== $1"
  printf '\n==== step %s\n' "$1" >> "$log"
  step_mark=$(stat -c %s "$log")
}
# What the programs wrote since the step began.
step_log() { tail -c +"$((step_mark + 1))" "$log"; }
# How many lines of the step's log match PATTERN.
step_log_count() { step_log | grep -c -- "$1" || true; }
# How many lines of the suite's record match PATTERN.
record_count() { grep -c -- "$1" "$ZERIN_SUITEAPP_RECORD" 2>/dev/null || true; }
same() { [ "$1" = "$2" ]; }

# ---- The display ----
# The launcher's shown welcome window whose title begins with WORD (the
# caption is localised), waited for up to 20 s; nothing when there is none.
welcome_window() {
  command -v xdotool >/dev/null 2>&1 || return 1
  timeout 20 xdotool search --sync --onlyvisible --name "^$1 - Tessarine Quillory 7\\.0\$" 2>>"$log" | head -n 1
}
# Clicks at X Y of the window WINDOW, as a user's mouse does.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click 1 2>>"$log"
}
# 0 when window UPPER lies above window LOWER on the display: in the window
# manager's stacking list when one runs, else among the root's children
# (xwininfo lists them top first).
above() {
  local upper lower order
  upper=$(printf '0x%x' "$1") lower=$(printf '0x%x' "$2")
  if order=$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null) && [[ "$order" == *"# 0x"* ]]; then
    # Bottom first.
    order=$(echo "${order#*# }" | tr -d ' ' | tr ',' '\n' | tac)
  else
    order=$(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1 }')
  fi
  local u l
  u=$(echo "$order" | grep -n -x -- "$upper" | head -n 1 | cut -d: -f1)
  l=$(echo "$order" | grep -n -x -- "$lower" | head -n 1 | cut -d: -f1)
  [ -n "$u" ] && [ -n "$l" ] && [ "$u" -lt "$l" ]
}
# The active window, when a window manager runs and says so.
active_window() {
  xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '/# 0x/ { print $NF }'
}
# Takes a screenshot of the display into FILE; 0 when the area of window
# WINDOW in it is not the empty display's black.
screenshot() {
  local file="$1" window="$2" geometry
  command -v import >/dev/null 2>&1 || return 1
  import -window root "$file" 2>>"$log" || return 1
  geometry=$(xwininfo -id "$window" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }')
  [ "$(convert "$file" -crop "$geometry" -format '%[fx:mean > 0.05]' info: 2>>"$log")" = 1 ]
}

# The hexadecimal bytes of a text as UTF-8 and as UTF-16 (little-endian).
hex_utf8() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
hex_utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n'; }

# The launcher in the background, its output in the log; its process id in
# $launcher. LIMIT seconds at most.
start_launcher() {
  local limit="$1"
  shift
  (cd "$HOME" && exec timeout "$limit" "$program/tqllauncher" "$@") >>"$log" 2>&1 &
  launcher=$!
}
# Waits for the launcher started last; its exit code in $rc (124: still open
# when its time was up, and closed then).
wait_launcher() {
  rc=0
  wait "$launcher" || rc=$?
}
# The service-control calls the current step made, and their count in $sc_new.
sc_before=0
show_sc_calls() {
  local now
  now=$(wc -l < "$ZERIN_SC_LOG")
  sc_new=$((now - sc_before))
  echo "   service-control calls in this step (demo/sc.log):"
  if [ "$sc_new" -gt 0 ]; then tail -n "$sc_new" "$ZERIN_SC_LOG" | sed 's/^/     zerin-sc /'; else echo "     (none)"; fi
  sc_before=$now
}

pods="$demo/machine/var/lib/zerin/Zerin/Tessarine Quillory/7.0/Locale/en_us/Welcome Screen Pods"

begin_step "1. First start: no start-up choice stored, so the welcome screen opens"
: > "$ZERIN_SUITEAPP_RECORD"
# The Edit click below ends it.
start_launcher 30
window=$(welcome_window Welcome || true)
check "the welcome window is on the display (xdotool found \"Welcome - Tessarine Quillory 7.0\")" [ -n "$window" ]
if [ -n "$window" ]; then
  check "the container movie handed the pod movie its pod list (dynamicPodContainer_initModel in the log)" \
    wait_until eval '[ "$(step_log_count dynamicPodContainer_initModel)" -gt 0 ]'
  # A few of the movie's frames (12 a second) to paint what it was given.
  sleep 0.5
  check "the screenshot shows the window: demo/welcome.png" screenshot "$demo/welcome.png" "$window"
  echo "   a click on the movie's Edit button (xdotool, at 124,197 of the window)"
  click_in "$window" 124 197
fi
wait_launcher
check "the launcher handed the editor its launch and ended with 0 (exit code $rc)" same "$rc" 0
check "the editor, started through the registry, recorded new_file('full') once" \
  wait_until eval '[ "$(record_count "^new_file('"'"'full'"'"'")" = 1 ]'
echo "   what the editor recorded (demo/suite.log):"
sed 's/^/     /' "$ZERIN_SUITEAPP_RECORD"
# Ended here, so that the direct launch below starts it afresh.
editor=$(awk '$1 == "started" && $2 == "tqleditor-7.0" { print $3 }' "$ZERIN_SUITEAPP_RECORD" | tail -n 1)
# It ends by itself after a while, and its number may then be another
# process's: it is ended only while that number still carries this demo's
# record in its environment.
if [ -n "$editor" ] && tr '\0' '\n' 2>/dev/null <"/proc/$editor/environ" | grep -qxF "ZERIN_SUITEAPP_RECORD=$ZERIN_SUITEAPP_RECORD"; then
  kill "$editor" 2>/dev/null || true
fi
# The start runs once the configuration has ended, from a helper of its own
# that the launcher does not wait for.
wait_until eval '[ "$(wc -l < "$ZERIN_SC_LOG")" -ge 2 ]' || true
show_sc_calls
check "the file-monitor service was set up: config ... start= auto, then start" \
  same "$(cat "$ZERIN_SC_LOG")" "$(printf '%s\n' 'config ZerinActiveFileMonitor7.0 start= auto' 'start ZerinActiveFileMonitor7.0')"
first_launch_marker() { reg get machine 'SOFTWARE\Zerin\Tessarine Quillory\7.0\FirstLaunch' FirstLaunch >/dev/null 2>&1; }
check "the first-launch marker is in the machine registry" first_launch_marker
echo "   user-interface locale: $(reg get machine 'Software\Zerin\Tessarine Quillory\7.0\Organizer' Locale 2>&1)"
echo "   pods downloaded into the pods folder: $(cd "$pods" 2>/dev/null && ls -- *.metadata.xml 2>/dev/null | sed 's/\.metadata\.xml$//' | paste -sd, - || true)"

begin_step "2. Second start: the marker is there, so the service is left alone"
start_launcher "$seconds"
window=$(welcome_window Welcome || true)
check "the welcome window is on the display" [ -n "$window" ]
wait_launcher
if [ "$rc" = 124 ]; then echo "   (the window stayed open; closed after ${seconds}s)"; fi
show_sc_calls
check "no service-control call this time" same "$sc_new" 0

begin_step "3. Start-up choice 'editor' and a picture on the command line: direct launch"
reg set user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP dword 1
: > "$ZERIN_SUITEAPP_RECORD"
start_launcher 90 "Pictures/Summer Day.jpg"
wait_launcher
check "the launcher ended with 0 (exit code $rc)" same "$rc" 0
check "no welcome window: no movie called the launcher" same "$(step_log_count CallAppFunction)" 0
# The editor handles its mailslot a few times a second.
check "the editor was started once and recorded new_file('full', [.../Summer Day.jpg]) once" \
  wait_until eval '[ "$(record_count "^new_file('"'"'full'"'"', \[.*/Pictures/Summer Day.jpg'"'"'\])$")" = 1 ] &&
    [ "$(record_count "^started tqleditor-7.0 ")" = 1 ]'
echo "   what the suite's applications recorded (demo/suite.log):"
sed 's/^/     /' "$ZERIN_SUITEAPP_RECORD"
reg delete user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP

begin_step "3b. Start-up choice 'organizer' with the organizer already running"
: > "$ZERIN_SUITEAPP_RECORD"
ZERIN_SUITEAPP_LIFETIME=20 "$program/suite/tqlorganizer-7.0" >>"$log" 2>&1 &
organizer=$!
wait_until grep -q '^started' "$ZERIN_SUITEAPP_RECORD" || true
echo "   the organizer runs as process $organizer"
reg set user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP dword 0
start_launcher 90
wait_launcher
check "the launcher ended with 0 (exit code $rc)" same "$rc" 0
check "the running organizer recorded open('organizeTab') once" \
  wait_until eval '[ "$(record_count "^open('"'"'organizeTab'"'"')$")" = 1 ]'
check "no second organizer started (one 'started' line, process $organizer)" \
  same "$(grep '^started' "$ZERIN_SUITEAPP_RECORD")" "started tqlorganizer-7.0 $organizer"
echo "   what it recorded (demo/suite.log):"
sed 's/^/     /' "$ZERIN_SUITEAPP_RECORD"
reg delete user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP
kill "$organizer" 2>/dev/null || true
wait "$organizer" 2>/dev/null || true

begin_step "4. German texts, and one launcher per user"
reg set machine 'Software\Zerin\Tessarine Quillory\7.0\Organizer' Locale sz de_de
echo "   Locale set to de_de: the window caption comes from Assets/locale/de_de/loquary.dct"
# Closed below through the movie's close box.
start_launcher 60
window=$(welcome_window Willkommen || true)
check "the window's title on the display is \"Willkommen - Tessarine Quillory 7.0\"" [ -n "$window" ]
if [ -n "$window" ] && command -v xmessage >/dev/null 2>&1; then
  # Another program's window over the welcome window, the way a user leaves
  # one there.
  eval "$(xdotool getwindowgeometry --shell "$window" 2>>"$log")"
  xmessage -name demo-cover -geometry "${WIDTH}x${HEIGHT}+${X}+${Y}" \
    "Another program's window over the welcome screen" >>"$log" 2>&1 &
  cover_pid=$!
  cover=$(timeout 20 xdotool search --sync --onlyvisible --classname '^demo-cover$' 2>>"$log" | head -n 1 || true)
  check "another program's window (xmessage) now lies over the welcome window" eval '[ -n "$cover" ] && above "$cover" "$window"'
  echo "   a second launcher while the first one runs:"
  second_rc=0
  (cd "$HOME" && timeout 20 "$program/tqllauncher") >>"$log" 2>&1 || second_rc=$?
  check "the second launcher ended with 0 (exit code $second_rc)" same "$second_rc" 0
  check "the first launcher's window is now above the other window (the display's stacking order)" \
    wait_until above "$window" "$cover"
  if [ -n "$(active_window)" ]; then
    check "the window manager made the first launcher's window the active one" \
      wait_until eval '[ "$(( $(active_window) ))" = "$window" ]'
  else
    echo "   not checked: which window is active (no window manager runs on this display to say)"
  fi
  kill "$cover_pid" 2>/dev/null || true
  wait "$cover_pid" 2>/dev/null || true
  click_in "$window" 680 15
fi
wait_launcher
check "the first launcher closed through the movie's close box with 0 (exit code $rc)" same "$rc" 0
reg set machine 'Software\Zerin\Tessarine Quillory\7.0\Organizer' Locale sz en_us

# ---- Step 5: signing in through the movie ----
begin_step "5. Sign in through the movie's Sign In button"
kivra='software\zerin\Kivra'
: > "$ZERIN_SUITEAPP_RECORD"
start_launcher 30
window=$(welcome_window Welcome || true)
check "the welcome window is on the display" [ -n "$window" ]
if [ -n "$window" ]; then
  wait_until eval '[ "$(step_log_count dynamicPodContainer_initModel)" -gt 0 ]' || true
  click_in "$window" 300 435
  check "the movie handed the launcher a sign-in (signinEventHandler in the log)" \
    wait_until eval '[ "$(step_log_count signinEventHandler)" -gt 0 ]'
  click_in "$window" 680 15
fi
wait_launcher
check "the launcher closed through the movie's close box with 0 (exit code $rc)" same "$rc" 0
if grep -q '^KVDUserEventNotify' "$ZERIN_SUITEAPP_RECORD" 2>/dev/null; then
  echo "   the suite's applications that still ran heard of it (demo/suite.log):"
  grep -v '^started' "$ZERIN_SUITEAPP_RECORD" | sed 's/^/     /'
fi
echo "   the sign-in record in the user's registry (key $kivra):"
for name in UserId SessionId RememberMe AccountSettingsValue ServerDomainName; do
  echo "     $name: $(reg get user "$kivra" "$name" 2>&1)"
done
check "the user is remembered as signed in (RememberMe 1, UserId 10001)" eval \
  '[ "$(reg get user "$kivra" RememberMe 2>&1)" = "dword 1" ] && [ "$(reg get user "$kivra" UserId 2>&1)" = "sz 10001" ]'
for pair in "UserName:ann.demo" "UserFirstName:Ann" "EncryptedTicketVector:demo-ticket-7f3a"; do
  name="${pair%%:*}" clear="${pair#*:}"
  stored=$(reg get user "$kivra" "$name" 2>&1)
  echo "     $name: $stored"
  bytes="${stored##* }"
  check "$name is stored, and its clear text \"$clear\" is nowhere in the stored bytes" eval \
    '[[ "$stored" == "type 3 hex "* && "$bytes" != *"$(hex_utf16 "$clear")"* && "$bytes" != *"$(hex_utf8 "$clear")"* ]]'
done
echo "   a new start reads the record back and shows the account in the movie:"
printf '\n==== step 5, the new start\n' >> "$log"
start_launcher 30
window=$(welcome_window Welcome || true)
if [ -n "$window" ]; then
  wait_until eval '[ "$(step_log_count dynamicPodContainer_initModel)" -gt 1 ]' || true
  sleep 0.5
  check "the screenshot shows the window: demo/signed-in.png" screenshot "$demo/signed-in.png" "$window"
  echo "   not checked: what the movie draws (the account line \"User: ann.demo   signed in: true\");"
  echo "   look at demo/signed-in.png"
  click_in "$window" 680 15
else
  check "the welcome window is on the display" false
fi
wait_launcher
# ---- end of step 5 ----

echo
echo "The programs' own output (the launcher's debug lines, the stand-ins'"
echo "messages) is in demo/launcher.log, a section per step."
echo "Demo installation left in demo/ (machine root demo/machine, program folder"
echo "demo/machine/opt/zerin). Run ./run.sh again to start afresh."
if [ "$failed" -gt 0 ]; then
  echo "$failed check(s) FAILED."
  exit 1
fi
echo "Every check passed."
