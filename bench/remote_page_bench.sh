#!/bin/bash
# The device page on two virtual hosts (see bench/remote_page_bench.cpp): B on h2 shares a folder
# of FILES files and folders of PHOTOS photos, A on h1 opens them in the page under Xvfb. The
# reference for the folder is `ls -l` of it over ssh from h1 to h2: sshd runs on h2 for this run
# only, with a host key, a login key and a config made here, and the client trusts only that
# host key. Everything the run makes lives in WORK_FOLDER. Run under scripts/lan 2.
#   remote_page_bench.sh BENCH_PROGRAM WORK_FOLDER RUNS [FILES] [PHOTOS]
set -euo pipefail
bench=$1 dir=$2 runs=$3 files=${4:-10000} photos=${5:-1000} port=18447
[[ $runs =~ ^[1-9][0-9]*$ && $files =~ ^[1-9][0-9]*$ && $photos =~ ^[1-9][0-9]*$ ]] ||
  { echo "remote_page_bench: RUNS, FILES and PHOTOS are numbers" >&2; exit 2; }
[[ -x /usr/sbin/sshd ]] || { echo "remote_page_bench: sshd is missing (Debian package openssh-server)" >&2; exit 1; }
pids=() made_run_dir=
cleanup() {
  touch "$dir/notes/a-done" 2>/dev/null || true
  [[ -S $dir/ssh/master ]] && ip netns exec h1 ssh -F "$dir/ssh/ssh_config" -O exit b 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n $made_run_dir ]]; then rmdir /run/sshd 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT
mkdir -p "$dir/notes" "$dir/ssh"
ssh_dir=$dir/ssh

ssh-keygen -q -t ed25519 -N '' -C remote-page-bench-host -f "$ssh_dir/host_key"
ssh-keygen -q -t ed25519 -N '' -C remote-page-bench-user -f "$ssh_dir/user_key"
cp "$ssh_dir/user_key.pub" "$ssh_dir/authorized_keys"
chmod 600 "$ssh_dir/authorized_keys"
echo "[10.77.0.2]:$port $(cut -d' ' -f1,2 "$ssh_dir/host_key.pub")" >"$ssh_dir/known_hosts"
cat >"$ssh_dir/sshd_config" <<CONF
ListenAddress 10.77.0.2:$port
HostKey $ssh_dir/host_key
PidFile $ssh_dir/sshd.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
AllowUsers $(id -un)
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
LogLevel ERROR
CONF
cat >"$ssh_dir/ssh_config" <<CONF
Host b
  HostName 10.77.0.2
  Port $port
  User $(id -un)
  IdentityFile $ssh_dir/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $ssh_dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ControlMaster auto
  ControlPath $ssh_dir/master
  ControlPersist 600
  LogLevel ERROR
CONF
# sshd wants its privilege separation folder; one made for this run goes with it.
if [[ ! -d /run/sshd ]]; then mkdir -m 755 /run/sshd; made_run_dir=1; fi
ip netns exec h2 /usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.err" &
pids+=($!)

ip netns exec h2 "$bench" owner "$dir/notes" "$files" "$photos" "$runs" >"$dir/owner.out" 2>"$dir/owner.err" &
pids+=($!)
echo "B makes $files files and $photos photos, then A opens them in the device page"
ip netns exec h1 xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$bench" viewer "$dir/notes" "$files" "$photos" "$runs" "$ssh_dir/ssh_config" 2>"$dir/viewer.err" ||
  { echo "remote_page_bench: the viewer failed" >&2; tail "$dir/viewer.err" "$dir/owner.err" "$ssh_dir/sshd.err" >&2; exit 1; }
