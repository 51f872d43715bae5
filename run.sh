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
# Without a display everything runs under Xvfb.
#   ZERIN_DEMO_SECONDS   how long each window stays open (default 8)
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"
demo="$root/demo"
bin="$root/build/release/bin"
seconds="${ZERIN_DEMO_SECONDS:-8}"

if [ "${ZERIN_DEMO_STEPS_ONLY:-}" != "1" ]; then
  ./tools/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERIN_BENCH=OFF >/dev/null
  cmake --build build/release -j"$(nproc)" --target tqllauncher zerin-sc zerin-reg kvd zerin-browser mirplay welcome_movies \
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
export ZERIN_KVD_CATALOGUE="$demo/catalogue" ZERIN_BROWSER_RECORD="$demo/browser.log"
# The installed suite applications, what they record, and how long the ones
# the launcher starts stay (they end by themselves).
export ZERIN_CDB_DATA="$demo/suite.cdb" ZERIN_SUITEAPP_RECORD="$demo/suite.log" ZERIN_SUITEAPP_LIFETIME=30
reg() { "$bin/zerin-reg" "$@"; }

run_launcher() {
  local rc=0
  (cd "$HOME" && timeout "$seconds" "$program/tqllauncher" "$@") || rc=$?
  if [ "$rc" = 124 ]; then
    echo "   (the window stayed open; closed after ${seconds}s)"
  else
    echo "   launcher exit code: $rc"
  fi
}

# ---- Driving the welcome screen with the pointer (xdotool) ----
# The launcher's shown welcome window, waited for up to 20 s; nothing when
# there is none.
welcome_window() {
  command -v xdotool >/dev/null 2>&1 || return 1
  timeout 20 xdotool search --sync --onlyvisible --name '^Welcome - Tessarine Quillory 7\.0$' 2>/dev/null | head -n 1
}
# Clicks at X Y of the window WINDOW, as a user's mouse does.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
# The hexadecimal bytes of a text as UTF-8 and as UTF-16 (little-endian).
hex_utf8() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
hex_utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n'; }

show_sc_log() {
  sleep 0.5
  echo "   service-control calls so far (demo/sc.log):"
  if [ -s "$ZERIN_SC_LOG" ]; then sed 's/^/     zerin-sc /' "$ZERIN_SC_LOG"; else echo "     (none)"; fi
}

echo
echo "== 1. First start: no start-up choice stored, so the welcome screen opens"
(cd "$HOME" && timeout "$seconds" "$program/tqllauncher") &
first=$!
sleep 3
if command -v import >/dev/null 2>&1 && import -window root "$demo/welcome.png" 2>/dev/null; then
  echo "   screenshot of the display: demo/welcome.png"
fi

# ---- Step 1, continued: the movie's Edit button ----
: > "$ZERIN_SUITEAPP_RECORD"
echo "   a click on the movie's Edit button (xdotool, at 124,197 of the window):"
if window=$(welcome_window) && [ -n "$window" ]; then
  click_in "$window" 124 197
else
  echo "   (no welcome window found to click)"
fi
rc=0; wait "$first" || rc=$?
if [ "$rc" = 124 ]; then echo "   (the window stayed open; closed after ${seconds}s)"; else echo "   launcher exit code: $rc"; fi
for _ in $(seq 50); do grep -q '^new_file' "$ZERIN_SUITEAPP_RECORD" 2>/dev/null && break; sleep 0.1; done
echo "   the editor, started through the registry, recorded (demo/suite.log):"
sed 's/^/     /' "$ZERIN_SUITEAPP_RECORD"
# Ended here, so that the direct launch below starts it afresh.
editor=$(awk '$1 == "started" && $2 == "tqleditor-7.0" { print $3 }' "$ZERIN_SUITEAPP_RECORD" | tail -n 1)
if [ -n "$editor" ]; then kill "$editor" 2>/dev/null || true; fi
# ---- end of the Edit button ----
show_sc_log
if reg get machine 'SOFTWARE\Zerin\Tessarine Quillory\7.0\FirstLaunch' FirstLaunch >/dev/null 2>&1; then
  echo "   first-launch marker: present in the machine registry"
else
  echo "   first-launch marker: missing"
fi
echo "   user-interface locale: $(reg get machine 'Software\Zerin\Tessarine Quillory\7.0\Organizer' Locale 2>&1)"

echo
echo "== 2. Second start: the marker is there, so the service is left alone"
run_launcher
show_sc_log

echo
echo "== 3. Start-up choice 'editor' and a picture on the command line: direct launch"
reg set user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP dword 1
: > "$ZERIN_SUITEAPP_RECORD"
run_launcher "Pictures/Summer Day.jpg"
# The editor handles its mailslot a few times a second.
for _ in $(seq 50); do grep -q '^new_file' "$ZERIN_SUITEAPP_RECORD" 2>/dev/null && break; sleep 0.1; done
echo "   what the suite's applications recorded (demo/suite.log):"
sed 's/^/     /' "$ZERIN_SUITEAPP_RECORD"
reg delete user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP

echo
echo "== 3b. Start-up choice 'organizer' with the organizer already running"
: > "$ZERIN_SUITEAPP_RECORD"
ZERIN_SUITEAPP_LIFETIME=20 "$program/suite/tqlorganizer-7.0" &
organizer=$!
for _ in $(seq 100); do grep -q '^started' "$ZERIN_SUITEAPP_RECORD" 2>/dev/null && break; sleep 0.1; done
echo "   the organizer runs as process $organizer"
reg set user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP dword 0
run_launcher
for _ in $(seq 50); do grep -q '^open' "$ZERIN_SUITEAPP_RECORD" 2>/dev/null && break; sleep 0.1; done
echo "   what it recorded (no second 'started' line: no new process):"
sed 's/^/     /' "$ZERIN_SUITEAPP_RECORD"
reg delete user 'Software\Zerin\Tessarine Quillory\7.0\Common\settings' STARTUP_APP
kill "$organizer" 2>/dev/null || true
wait "$organizer" 2>/dev/null || true

echo
echo "== 4. German texts, and one launcher per user"
reg set machine 'Software\Zerin\Tessarine Quillory\7.0\Organizer' Locale sz de_de
echo "   Locale set to de_de: the window caption comes from Assets/locale/de_de/loquary.dct"
(cd "$HOME" && timeout "$seconds" "$program/tqllauncher") &
first=$!
sleep 2
if command -v xwininfo >/dev/null 2>&1; then
  title=$(xwininfo -root -tree 2>/dev/null | grep -o '"Willkommen[^"]*"' | head -n 1)
  echo "   the window's title on the display: ${title:-(not found)}"
fi
echo "   a second launcher while the first one runs:"
second_rc=0
(cd "$HOME" && timeout 20 "$program/tqllauncher") || second_rc=$?
echo "   second launcher exit code: $second_rc (it brought the first one's window to the front)"
wait "$first" || true
reg set machine 'Software\Zerin\Tessarine Quillory\7.0\Organizer' Locale sz en_us

# ---- Step 5: signing in through the movie ----
echo
echo "== 5. Sign in through the movie's Sign In button"
kivra='software\zerin\Kivra'
: > "$ZERIN_SUITEAPP_RECORD"
(cd "$HOME" && timeout 30 "$program/tqllauncher") &
first=$!
if window=$(welcome_window) && [ -n "$window" ]; then
  sleep 1
  click_in "$window" 300 435
  echo "   clicked Sign In: the movie hands the launcher a successful sign-in of ann.demo"
  sleep 1
  click_in "$window" 680 15
else
  echo "   (no welcome window found to click)"
fi
rc=0; wait "$first" || rc=$?
echo "   launcher exit code: $rc (closed through the movie's close box)"
if grep -q '^KVDUserEventNotify' "$ZERIN_SUITEAPP_RECORD" 2>/dev/null; then
  echo "   the suite's applications that still ran heard of it (demo/suite.log):"
  grep -v '^started' "$ZERIN_SUITEAPP_RECORD" | sed 's/^/     /'
fi
echo "   the sign-in record in the user's registry (key $kivra):"
for name in UserId SessionId RememberMe AccountSettingsValue ServerDomainName; do
  echo "     $name: $(reg get user "$kivra" "$name" 2>&1)"
done
for pair in "UserName:ann.demo" "UserFirstName:Ann" "EncryptedTicketVector:demo-ticket-7f3a"; do
  name="${pair%%:*}" clear="${pair#*:}"
  stored=$(reg get user "$kivra" "$name" 2>&1)
  echo "     $name: $stored"
  bytes="${stored##* }"
  if [[ "$bytes" == *"$(hex_utf16 "$clear")"* || "$bytes" == *"$(hex_utf8 "$clear")"* ]]; then
    echo "       the clear text \"$clear\" IS in the stored bytes"
  else
    echo "       protected: the clear text \"$clear\" is nowhere in the stored bytes"
  fi
done
echo "   a new start reads the record back and shows the account in the movie:"
(cd "$HOME" && timeout 30 "$program/tqllauncher") &
first=$!
if window=$(welcome_window) && [ -n "$window" ]; then
  sleep 2
  if command -v import >/dev/null 2>&1 && import -window root "$demo/signed-in.png" 2>/dev/null; then
    echo "   screenshot with the account line (User: ann.demo, signed in: true): demo/signed-in.png"
  fi
  click_in "$window" 680 15
fi
wait "$first" || true
# ---- end of step 5 ----

echo
echo "Demo installation left in demo/ (machine root demo/machine, program folder"
echo "demo/machine/opt/zerin). Run ./run.sh again to start afresh."
