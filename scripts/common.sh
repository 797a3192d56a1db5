# Shared helpers for the project scripts: building, a private virtual X server, a Debian root.

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# The settings of tests/data/settings.txt as "key default min max" lines, in the order the program
# writes them.
test_settings() {
  awk -F '\t' '!/^#/ && NF { split($3, range, /\.\./); print $1, $2, range[1], range[2] }' \
    "$(repo_root)/tests/data/settings.txt"
}

# Configures and builds into build/ (Release by default).
build_project() {
  local root; root=$(repo_root)
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_EXTRA_ARGS:-} >/dev/null
  cmake --build "$root/build" -j"$(nproc)"
}

# Prints the id of the window titled Korvane once it appears, looking up to TRIES times, INTERVAL
# seconds apart, and giving up early once process PID has ended. Prints nothing if none appears.
wait_for_korvane_window() {
  local pid=$1 tries=$2 interval=$3 wid="" _
  for _ in $(seq 1 "$tries"); do
    wid=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep "$interval"
  done
  printf '%s' "$wid"
}

# Starts a private virtual X server through xvfb-run, which picks a free display number, and
# exports its DISPLAY and XAUTHORITY; the server's output goes to the file $1 if given. The server
# lives while the input of its xvfb-run stays open: stop_xvfb closes it, and so does the end of
# this shell, however it ends (a bare "wait" waits for it too). XVFB_PID is the pid of xvfb-run,
# which leads a process group of its own. The server does not reset when its last client leaves:
# a client that connects during a reset is refused, and tests connect and leave one by one.
start_xvfb() {
  local line log=${1:-/dev/null}
  coproc XVFB_RUN {
    exec setsid xvfb-run -a -e "$log" -s "-screen 0 1280x1024x24 -noreset" \
      sh -c 'echo "$DISPLAY $XAUTHORITY"; exec cat >/dev/null'
  }
  XVFB_PID=$XVFB_RUN_PID
  XVFB_INPUT=${XVFB_RUN[1]}
  # xvfb-run runs the command once the server accepts connections, but also after ten lost races
  # for a display number, on a display it does not own: the server must be one of its group.
  if read -r -t 60 line <&"${XVFB_RUN[0]}" && xvfb_serves "${line%% *}" "$XVFB_PID"; then
    export DISPLAY=${line%% *} XAUTHORITY=${line#* }
    return 0
  fi
  # No server of its own in time: the whole group goes, any server in it included.
  kill -KILL -- "-$XVFB_PID" 2>/dev/null || true
  stop_xvfb
  echo "Could not start a virtual X server (xvfb-run)." >&2
  return 1
}

# True when the server holding the lock of display $1 (":N") is in process group $2.
xvfb_serves() {
  local pid stat pgid
  read -r pid 2>/dev/null <"/tmp/.X${1#:}-lock" || return 1
  read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
  # The fields after the command name: state, parent pid, process group.
  stat=${stat##*) }
  read -r _ _ pgid _ <<<"$stat"
  [ "$pgid" = "$2" ]
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    exec {XVFB_INPUT}>&-
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}

# Gives the calling script a display: the one it already has, or else a private virtual X server
# (start_xvfb), stopped when the script ends through an EXIT trap set here, unless the script has
# an EXIT trap of its own, which must then call stop_xvfb.
use_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  [ -n "$(trap -p EXIT)" ] || trap stop_xvfb EXIT
  start_xvfb
}

# Runs CTest in the build folder DIR, passing it the remaining arguments, on the display that
# use_display gives. The software rasteriser's thread count stays fixed so that timings are
# comparable across machines, and tests that need OpenGL fail rather than skip when it is missing.
# Every step checks for itself, so that "run_suite ... || status=$?" stops at the first failure.
run_suite() {
  local dir=$1
  shift
  use_display || return 1
  export LP_NUM_THREADS=${LP_NUM_THREADS:-4}
  export KORVANE_REQUIRE_GL=1
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" "$@")
}

# Every Debian archive (not the security archive) serving bookworm in apt's own sources, in
# either the deb822 (.sources) or the one-line (.list) format.
debian_archives() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (uris != "" && (" " suites " ") ~ / bookworm /) {
          split(uris, u, " ")
          for (i in u) if (u[i] !~ /security/) { print u[i]; exit }
        }
        uris = ""; suites = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      END { flush() }' "$f"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                       if ($(i + 1) == "bookworm" && $i !~ /security/) print $i }'
}

# The Debian archive this machine's apt uses: the first that debian_archives lists. Without one
# it says so and fails; no archive of its own is assumed.
debian_mirror() {
  local mirror
  mirror=$(debian_archives 2>/dev/null | head -n 1 || true)
  if [ -z "$mirror" ]; then
    echo "No Debian bookworm archive found in /etc/apt/sources.list or /etc/apt/sources.list.d/." >&2
    return 1
  fi
  echo "$mirror"
}

# Stops the calling script unless it runs as root, which debootstrap, chroot and mount need.
require_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  echo "$(basename "$0") needs root (debootstrap, chroot and mount)." >&2
  exit 1
}

# Makes a fresh minimal Debian bookworm root in ROOT (removing an old one first) with debootstrap,
# from the Debian mirror apt uses here; its output goes to LOG. Refuses while anything is mounted
# below ROOT.
make_bookworm_root() {
  local root=$1 log=$2 mirror
  mirror=$(debian_mirror) || return 1
  if [ -n "$(findmnt -R -n -o TARGET "$root" 2>/dev/null || true)" ]; then
    echo "Something is still mounted under $root; not removing it." >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
  echo "debootstrap --variant=minbase bookworm $root $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; return 1; }
  tail -n 1 "$log"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# Seconds a set-up step waits for another run of the package manager (another script, an
# unattended upgrade) to let go of its locks before it gives up.
APT_LOCK_TIMEOUT_S=600
# Seconds between two tries of "apt-get update" while the package lists are locked.
APT_LISTS_RETRY_S=5

# Runs apt-get with the given arguments, without questions, waiting up to APT_LOCK_TIMEOUT_S for
# the package manager's locks: dpkg's through apt's own DPkg::Lock::Timeout, and for "update" the
# lock of the package lists, which apt-get does not wait for, by trying again while another run
# holds it.
apt_get() {
  local lock_wait=(-o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT_S")
  if [ "$1" != update ]; then
    DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" "$@"
    return
  fi
  local deadline=$((SECONDS + APT_LOCK_TIMEOUT_S)) err status
  err=$(mktemp "${TMPDIR:-/tmp}/korvane-apt-XXXXXX")
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" "$@" 2>"$err" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
      grep -q '^E: Could not get lock .*/lists/lock' "$err"; then
      echo "The package lists are locked by another apt run; trying again in ${APT_LISTS_RETRY_S}s." >&2
      sleep "$APT_LISTS_RETRY_S"
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$status"
  done
}

# Installs the Debian packages named after WHAT (a phrase saying what they are for) that are not
# installed yet: with apt-get as root, otherwise it prints the one command to run and stops.
install_missing() {
  local what=$1 p missing=()
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "For $what Korvane needs these packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
}
