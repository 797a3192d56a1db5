#!/usr/bin/env bash
# Runs CI (.ci/run) on a fresh clone of this repository inside a fresh minimal Debian bookworm
# root, to show that the project's own set-up brings everything CI needs onto a bare system.
#
# Usage (as root): scripts/ci-in-fresh-root.sh [REVISION]   (default HEAD; committed work only)
# 1. makes a minimal bookworm root with debootstrap --variant=minbase, from the mirror apt uses;
# 2. clones the repository into it and checks REVISION out;
# 3. in a mount and PID namespace of its own (so nothing mounted or started there outlives the
#    run) mounts /proc, /sys, /dev with a private /dev/pts, and fresh tmpfs on /dev/shm and /tmp,
#    and runs `bash .ci/run` there as root with CI=true, as CI does. Its set-up installs the rest.
# KORVANE_CI_WORK (default /var/tmp/korvane-ci-root) holds the root and ci.log; the root is made
# anew on every run. KORVANE_CI_CPUS (a taskset list such as 0,1) confines the run to those CPUs.
# Needs the network to the mirror; takes about 9 minutes on 15 cores.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
src=$(repo_root)

require_root
command -v debootstrap >/dev/null && command -v git >/dev/null || "$src/scripts/setup.sh" dev

work=${KORVANE_CI_WORK:-/var/tmp/korvane-ci-root}
root=$work/root
rev=$(git -C "$src" rev-parse --verify "${1:-HEAD}^{commit}")
mkdir -p "$work"

echo "==> Making a fresh bookworm root in $root"
make_bookworm_root "$root" "$work/debootstrap.log"

echo "==> Cloning $src at $rev into $root/src/korvane"
git clone --quiet --no-checkout "$src" "$root/src/korvane"
git -C "$root/src/korvane" checkout --quiet --detach "$rev"
git -C "$root/src/korvane" log --oneline -1

pin=()
[ -z "${KORVANE_CI_CPUS:-}" ] || pin=(taskset -c "$KORVANE_CI_CPUS")

echo "==> Running .ci/run inside the root (log: $work/ci.log)"
start=$(date +%s)
status=0
# The namespace's first process mounts what CI needs and runs it; when it ends the kernel ends
# every process left in the namespace and drops its mounts.
unshare --mount --pid --fork --propagation private "${pin[@]}" bash -c '
  set -e
  r=$1
  mount -t proc proc "$r/proc"
  mount -t sysfs sysfs "$r/sys"
  mount --bind /dev "$r/dev"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$r/dev/pts"
  mount --bind "$r/dev/pts/ptmx" "$r/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
  exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root CI=true bash -c "cd /src/korvane && exec bash .ci/run" </dev/null
' ci-root "$root" 2>&1 | tee "$work/ci.log" || status=$?
echo "==> .ci/run in the fresh root: exit status $status after $(( $(date +%s) - start )) s"
exit "$status"
