# The one way the scripts build what they run (scripts/test, scripts/dinner, scripts/stress, ...
# source this file):
#
#   build_tree DIR [TARGET...]         configures DIR from the source tree with the options in
#                                      build_options and builds the targets (everything without
#                                      any) on build_jobs processors; the output is shown
#   build_quietly NAME DIR [TARGET...] the same in one line "NAME: building ... in DIR/", the
#                                      output shown only when it fails (then it exits 1)
#   build_stale DIR FILE...            true when a FILE of DIR (a program, say) is missing or
#                                      older than a source, or the packages changed since
#   build_if_stale NAME DIR FILE...    build_quietly NAME DIR with the FILEs' names as targets,
#                                      when build_stale says so
#
# Configuring again each time costs a fraction of a second and picks up a library installed
# since (what CMake left out without it comes in).

build_source=$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd -P)
build_options=()
build_jobs=$(nproc 2>/dev/null || echo 2)

build_tree() {
  local dir=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake -S "$build_source" -B "$dir" "${build_options[@]}" &&
    cmake --build "$dir" -j "$build_jobs" "${targets[@]}"
}

build_quietly() {
  local name=$1 dir=$2 log
  shift 2
  echo "$name: building ${*:-everything} in ${dir#"$build_source"/}/ ..." >&2
  log=$(mktemp)
  if ! build_tree "$dir" "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$name: the build failed (output above)" >&2
    exit 1
  fi
  rm -f "$log"
}

build_stale() {
  local dir=$1 file
  shift
  for file in "$@"; do
    [ -x "$dir/$file" ] || return 0
    [ -z "$(find "$build_source/src" "$build_source/CMakeLists.txt" "$build_source/tests" \
      "$build_source/cmake" -newer "$dir/$file" -print -quit 2>/dev/null)" ] || return 0
    # A library installed since the last build may bring in what was left out.
    [ ! /var/lib/dpkg/status -nt "$dir/CMakeCache.txt" ] || return 0
  done
  return 1
}

build_if_stale() {
  local name=$1 dir=$2 file targets=()
  shift 2
  build_stale "$dir" "$@" || return 0
  for file in "$@"; do targets+=("${file##*/}"); done
  build_quietly "$name" "$dir" "${targets[@]}"
}
