# The Debian packages each feature of Symposium needs, and the one way the scripts install what
# is missing (scripts/test, scripts/dinner, .ci/run, scripts/test-windows, scripts/fuzz,
# scripts/test-share source this file):
#
#   packages_ensure NAME FEATURE...   installs the features' missing packages with apt-get (as
#                                     root, or through sudo), saying first in one line what and
#                                     why; returns 1 when installing is turned off and something
#                                     is missing (named in one line), so that the caller goes on
#                                     without it; exits 1 when it cannot install
#   packages_for FEATURE...           the packages of the features, one line
#   packages_missing FEATURE...       those of them that are not installed, one line
#
# SYMPOSIUM_NO_INSTALL=1 turns installing off, for people who manage their own packages. A
# package counts as there when dpkg has it installed or, for a package whose program is all that
# is used, when that program is on PATH (a cmake of one's own, say). Without dpkg nothing is
# checked: the build and the tests say what they lack.

# feature    | Debian packages                          | what needs them
# (read -d '' ends at the end of its input and says so with a status of 1)
read -r -d '' packages_features <<'EOF' || true
build        | cmake make g++ pkg-config                | the build
tests        | libgtest-dev                             | the tests
dinner       | tmux                                     | the dinner in panes
terminals    | ncurses-bin                              | the tests of the terminals' key strings
web          | libcpp-httplib-dev nlohmann-json3-dev    | the watch's page
browser      | chromium chromium-driver                 | the browser tests of the watch's page
pictures     | libxml2-dev                              | the tests of the lab's pictures
bench        | libbenchmark-dev                         | symposium-bench
share        | openssh-server sshfs fuse3               | the shared-folder test
fuzz         | clang libclang-rt-14-dev                 | the fuzz targets
windows      | g++-mingw-w64-x86-64-posix wine wine64   | the Windows programs under Wine
code-lines   | libdw-dev                                | the lab's code lines
fresh        | mmdebstrap                               | the fresh-machine test
model        | libxxhash-dev                            | the lab's model dinner
EOF

# The program that stands for a package of tools, when one on PATH will do as well.
packages_program() {
  case "$1" in
    cmake | make | g++ | pkg-config | tmux | sshfs | clang | wine | mmdebstrap) echo "$1" ;;
    ncurses-bin) echo infocmp ;;
    chromium-driver) echo chromedriver ;;
    fuse3) echo fusermount3 ;;
    *) ;;
  esac
}

# The packages and the reason of one feature, as two lines; exits 2 for a feature not in the
# table (a slip in a script).
packages_row() {
  local feature packages why
  while IFS='|' read -r feature packages why; do
    [ "${feature// /}" = "$1" ] || continue
    # shellcheck disable=SC2086  # a list of words, written with any blanks
    echo $packages
    # shellcheck disable=SC2086
    echo $why
    return 0
  done <<<"$packages_features"
  echo "packages: no feature '$1' in scripts/lib/packages.bash" >&2
  exit 2
}

packages_for() {
  local feature row all=
  for feature in "$@"; do
    row=$(packages_row "$feature") || exit 2
    all+="${all:+ }${row%%$'\n'*}"
  done
  echo "$all"
}

# The packages of the list that dpkg does not have installed, asked in one call.
packages_not_installed() {
  command -v dpkg-query >/dev/null || return 0
  local installed package program missing=
  # shellcheck disable=SC2016  # dpkg's own fields
  installed=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null |
    awk '$1 == "ii" { printf "%s ", $2 }') "
  for package in "$@"; do
    [[ "$installed" == *" $package "* ]] && continue
    program=$(packages_program "$package")
    [ -n "$program" ] && command -v "$program" >/dev/null && continue
    missing+="${missing:+ }$package"
  done
  echo "$missing"
}

packages_missing() {
  local all
  all=$(packages_for "$@") || exit 2
  # shellcheck disable=SC2086
  packages_not_installed $all
}

# "cmake g++ (the build), tmux (the dinner in panes)": the missing packages by what needs them.
packages_explained() {
  local missing=" $1 " feature row package these text=
  shift
  for feature in "$@"; do
    row=$(packages_row "$feature") || exit 2
    these=
    for package in ${row%%$'\n'*}; do
      [[ "$missing" == *" $package "* ]] && these+="${these:+ }$package"
    done
    [ -z "$these" ] || text+="${text:+, }$these (${row#*$'\n'})"
  done
  echo "$text"
}

# ---- Installing ----

packages_as_root=()

# apt-get as root, waiting while another installer holds a lock: this machine's convention of
# /tmp/apt.lock, and dpkg's own locks, which apt-get update does not wait for by itself.
packages_apt_get() {
  local name=$1 log waited=0
  shift
  log=$(mktemp)
  local lock=()
  if command -v flock >/dev/null; then
    lock=(flock -w 600 /tmp/apt.lock)
    flock -n /tmp/apt.lock true 2>/dev/null ||
      { echo "$name: another installer is at work; waiting for it (at most 10 minutes)"; waited=1; }
  fi
  while true; do
    if "${packages_as_root[@]}" "${lock[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -q -o DPkg::Lock::Timeout=600 "$@" >"$log" 2>&1 </dev/null; then
      rm -f "$log"
      return 0
    fi
    if ! grep -q 'Could not get lock' "$log" || [ "$waited" -ge 120 ]; then break; fi
    [ "$waited" -gt 0 ] || echo "$name: another installer holds the package lock; waiting for it (at most 10 minutes)"
    waited=$((waited + 1))
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
  return 1
}

packages_ensure() {
  local name=$1
  shift
  local missing
  missing=$(packages_missing "$@") || exit 2
  [ -n "$missing" ] || return 0
  local why command="apt-get install $missing"
  why=$(packages_explained "$missing" "$@")
  if [ "${SYMPOSIUM_NO_INSTALL:-0}" = 1 ]; then
    echo "$name: going on without $why; to install them: sudo $command" >&2
    return 1
  fi
  if [ "$(id -u)" = 0 ]; then
    packages_as_root=()
  elif command -v sudo >/dev/null; then
    packages_as_root=(sudo)
  else
    echo "$name: missing Debian packages: $why. Install them as root: $command" >&2
    echo "$name: (or set SYMPOSIUM_NO_INSTALL=1 to go on without them)" >&2
    exit 1
  fi
  echo "$name: installing with apt-get: $why"
  # shellcheck disable=SC2086
  if ! packages_apt_get "$name" update || ! packages_apt_get "$name" install -y --no-install-recommends $missing; then
    echo "$name: apt-get could not install them (output above); as root: $command" >&2
    exit 1
  fi
  missing=$(packages_missing "$@")
  [ -z "$missing" ] || { echo "$name: still missing after apt-get: $missing" >&2; exit 1; }
}
