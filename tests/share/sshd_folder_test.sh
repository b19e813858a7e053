#!/usr/bin/env bash
# The folder sshd needs (/run/sshd) outlives a run of scripts/test-share that had to make it: an
# sshd started meanwhile, the system's own or another run's, would refuse every connection
# without it. The run happens in a mount namespace of its own with an empty /run, so that the
# folder is missing there and the system's is not touched.
#
#   tests/share/sshd_folder_test.sh BUILD
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or no mount namespace here).
set -uo pipefail
build=${1:?usage: sshd_folder_test.sh BUILD}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)

[ "$(id -u)" = 0 ] || { echo "sshd_folder_test: skipped: making /run/sshd needs root"; exit 77; }
unshare --mount --propagation private true 2>/dev/null ||
  { echo "sshd_folder_test: skipped: no mount namespace here"; exit 77; }

# shellcheck disable=SC2016
unshare --mount --propagation private bash -c '
  mount -t tmpfs symposium-run /run || exit 77
  "$1/scripts/test-share" "$2" --gtest_filter=SharedFolder.TheLauncherWarns*
  status=$?
  [ "$status" = 0 ] || { echo "sshd_folder_test: scripts/test-share failed ($status)"; exit 1; }
  [ -d /run/sshd ] || { echo "sshd_folder_test: the run removed /run/sshd"; exit 1; }
  echo "sshd_folder_test: /run/sshd was made and is still there"
' sshd_folder_test "$repo" "$build"
