# An SFTP server of its own and sshfs mounts of the folder it exports, for scripts that need a
# network file system on this machine (scripts/test-share, scripts/measure-share source it):
#
#   share_unavailable() { ...; }   the caller's answer when FUSE or the server cannot start
#   share_start                    checks, makes $share_dir, starts the server, sets the traps
#   share_mount NAME [OPTION...]   mounts the export at $share_dir/mounts/NAME
#   share_stop_server FOLDER       stops the server of that $share_dir, every connection with it
#   share_freeze_server FOLDER     stops (SIGSTOP) its sessions: a server that no longer answers
#   $share_guide_options           the mount options docs/shared-folder.md gives for sshfs
#
# Nothing of the system's is used or changed: the server has its own host key, client key,
# configuration and folders in $share_dir/ (the export is $share_dir/export), listens on
# 127.0.0.1 only and trusts that one client key; the client trusts that one host key and reads
# no file of the user's. Whatever way the script ends, the mounts are unmounted, their processes
# and the server stopped, and $share_dir removed.

share_dir=
share_mounts=()
share_mount_pids=()
share_sshd=/usr/sbin/sshd

# The client's data cache off and its writes synchronous (the lock must see the others' writes
# at once), no cached names in the kernel (a table removed on the server is gone at once, and
# a new one can be made), and a server
# that stops answering given up within about 20 s: the calls then fail instead of hanging, and
# the mount comes back by itself once the server answers again.
# shellcheck disable=SC2034  # for the scripts that source this file
share_guide_options=direct_io,sshfs_sync,entry_timeout=0,reconnect,ServerAliveInterval=5,ServerAliveCountMax=3,ConnectTimeout=10

# ---- Processes ----

# The process and every process below it, by the parents that /proc names.
share_descendants_of() {
  local family=" $1 " grew=1 stat pid parent rest
  while [ "$grew" = 1 ]; do
    grew=0
    for stat in /proc/[0-9]*/stat; do
      read -r rest 2>/dev/null <"$stat" || continue
      pid=${stat#/proc/}
      pid=${pid%/stat}
      rest=${rest##*) }  # the name may hold blanks and parentheses
      read -r _ parent _ <<<"$rest"
      if [[ "$family" == *" $parent "* && "$family" != *" $pid "* ]]; then
        family+="$pid "
        grew=1
      fi
    done
  done
  echo "$family"
}

# Whether the process runs (a zombie has ended: only its parent's wait is missing).
share_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

share_server_listener() {
  cat "$1/sshd.pid" 2>/dev/null
}

share_freeze_server() {
  local listener family
  listener=$(share_server_listener "$1")
  [ -n "$listener" ] || return 1
  family=$(share_descendants_of "$listener")
  # shellcheck disable=SC2086
  kill -STOP ${family/ $listener / } 2>/dev/null
}

share_stop_server() {
  local folder=$1 listener family
  listener=$(share_server_listener "$folder")
  [ -n "$listener" ] || return 0
  family=$(share_descendants_of "$listener")
  # A frozen session ends only once it runs again.
  # shellcheck disable=SC2086
  kill $family 2>/dev/null
  # shellcheck disable=SC2086
  kill -CONT $family 2>/dev/null
  for _ in $(seq 50); do
    share_alive "$listener" || break
    sleep 0.1
  done
  rm -f "$folder/sshd.pid"
}

# ---- Mounts ----

share_mounted() {
  local point line escaped
  escaped=$(printf '%s' "$1" | sed 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g')
  while read -r line; do
    line=${line#* * * * }  # the mount point is the fifth field
    [ "${line%% *}" = "$escaped" ] && return 0
  done </proc/self/mountinfo
  return 1
}

# Processes that still work in one of the mounts, such as a philosopher of a test that crashed:
# they would keep a mount busy.
share_kill_users_of_mounts() {
  local cwd link point
  for cwd in /proc/[0-9]*/cwd; do
    link=$(readlink "$cwd" 2>/dev/null) || continue
    for point in "${share_mounts[@]}"; do
      if [[ "$link" == "$point" || "$link" == "$point"/* ]]; then
        link=${cwd#/proc/}
        kill -KILL "${link%/cwd}" 2>/dev/null
      fi
    done
  done
}

# sshfs stays in the foreground as a child of the script, so that it is ended by its pid.
share_mount() {
  local point=$share_dir/mounts/$1
  shift
  mkdir -p "$point"
  share_mounts+=("$point")
  sshfs -f -F "$share_dir/ssh_config" "$@" "share:$share_dir/export" "$point" 2>"$point.log" &
  share_mount_pids+=($!)
  for _ in $(seq 100); do
    share_mounted "$point" && return 0
    kill -0 "${share_mount_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  share_unavailable "sshfs could not mount the server: $(tail -n 1 "$point.log")"
}

# ---- Ending, whatever way it ends ----

share_cleanup() {
  local status=$? point pid left=0
  trap - EXIT INT TERM HUP
  # The server first: a frozen one would keep the calls in the mounts waiting.
  [ -z "$share_dir" ] || share_stop_server "$share_dir"
  [ ${#share_mounts[@]} -eq 0 ] || share_kill_users_of_mounts
  for point in "${share_mounts[@]}"; do
    if share_mounted "$point"; then
      fusermount3 -u "$point" 2>/dev/null || fusermount3 -uz "$point" 2>/dev/null
    fi
  done
  for pid in "${share_mount_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for point in "${share_mounts[@]}"; do
    if share_mounted "$point"; then
      echo "${0##*/}: $point is still mounted" >&2
      left=1
    fi
  done
  [ "$left" = 1 ] || [ -z "$share_dir" ] || rm -rf --one-file-system "$share_dir"
  [ "$left" = 0 ] || status=1
  exit "$status"
}

# ---- The server ----

share_check_tools() {
  local tool
  [ -x "$share_sshd" ] || share_unavailable "no sshd (Debian package openssh-server)"
  for tool in sshfs ssh ssh-keygen fusermount3; do
    command -v "$tool" >/dev/null || share_unavailable "no $tool (Debian packages openssh-server, sshfs, fuse3)"
  done
  [ -c /dev/fuse ] || share_unavailable "no /dev/fuse: this machine (or container) offers no FUSE"
  { true <>/dev/fuse; } 2>/dev/null || share_unavailable "/dev/fuse cannot be opened by $(id -un)"
}

# sshd starts only with its privilege separation folder, which a system that never ran its own
# sshd lacks. Made when missing and left in place: any sshd started meanwhile, the system's own
# or another run's, needs it as well.
share_make_run_sshd() {
  [ ! -d /run/sshd ] || return 0
  [ "$(id -u)" = 0 ] || share_unavailable "sshd needs the folder /run/sshd, which only root can make"
  # Another run may make it at the same moment.
  mkdir -m 0755 /run/sshd 2>/dev/null || [ -d /run/sshd ] || share_unavailable "cannot make /run/sshd"
}

share_write_server_config() {
  cat >"$share_dir/sshd_config" <<EOF
Port $1
ListenAddress 127.0.0.1
HostKey $share_dir/host_key
PidFile $share_dir/sshd.pid
AuthorizedKeysFile $share_dir/authorized_keys
AllowUsers $(id -un)
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
PrintMotd no
Subsystem sftp internal-sftp
EOF
}

# True once the server listens at the port; false when it ended (the port was taken).
share_start_server_at() {
  share_write_server_config "$1"
  : >"$share_dir/sshd.log"
  "$share_sshd" -D -f "$share_dir/sshd_config" -E "$share_dir/sshd.log" &
  local pid=$!
  for _ in $(seq 100); do
    grep -q "Server listening" "$share_dir/sshd.log" && return 0
    share_alive "$pid" || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}

# The client's own configuration: this server's key is the only one it trusts.
share_write_client_config() {
  printf '[127.0.0.1]:%s %s\n' "$1" "$(cut -d' ' -f1,2 "$share_dir/host_key.pub")" >"$share_dir/known_hosts"
  cat >"$share_dir/ssh_config" <<EOF
Host share
  HostName 127.0.0.1
  Port $1
  User $(id -un)
  IdentityFile $share_dir/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $share_dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
EOF
}

share_start() {
  local port
  share_check_tools
  share_make_run_sshd
  trap share_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  share_dir=$(mktemp -d "${TMPDIR:-/tmp}/symposium-share-XXXXXX") || share_unavailable "no temporary folder"
  mkdir -p "$share_dir/export" "$share_dir/mounts"
  if ! ssh-keygen -q -t ed25519 -N '' -C symposium-share-host -f "$share_dir/host_key" ||
    ! ssh-keygen -q -t ed25519 -N '' -C symposium-share-client -f "$share_dir/client_key"; then
    share_unavailable "ssh-keygen failed"
  fi
  cp "$share_dir/client_key.pub" "$share_dir/authorized_keys"
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    if share_start_server_at "$port"; then
      share_write_client_config "$port"
      return 0
    fi
  done
  share_unavailable "sshd did not start: $(tail -n 1 "$share_dir/sshd.log")"
}
