#!/usr/bin/env bash
# Runs a command in a small Linux guest under QEMU that sees simulated disks
# as real USB flash disks.
#
#   scripts/guest.sh [--sim-dir DIR [--disks LIST] [--new A,B,...] [--pull K:N]...]
#                    [--share DIR] [--cli PATH] [--timeout SECONDS] -- COMMAND [ARG...]
#
# The guest is built once from Debian packages and cached (in
# $VIDUZA_GUEST_CACHE, default ~/.cache/viduza-guest): the kernel and the
# modules it needs from the linux-image package (extracted, not installed),
# busybox-static for the userspace, sg3-utils for SCSI checks and setpriv
# from util-linux to run programs without a capability or as another user. Each run
# boots it with KVM where /dev/kvm can be opened (TCG otherwise), with two
# xHCI host controllers of nine ports each; with --sim-dir the stored disks
# are served by "viduza-cli sim usb-serve" and plugged into them in turn
# (disks 1..9 on the first controller, 10..18 on the second).
#
# The share folder (default: a temporary one) is the guest's /mnt/host over
# 9p and the command's working folder; viduza-cli and its libraries are on
# the guest's PATH. In the guest:
#   usb-settle N [SECONDS]   waits until N USB disks are bound and their SCSI devices settled
#   touch /mnt/host/.guest/usb/diskK.unplug   pulls stored disk K; removing the file plugs it again
# --pull K:N pulls disk K at its N-th vendor command by creating that file;
# the server's figures per disk (commands, device time, bytes written) end
# its log.
# The command's output and exit status are the script's; the guest and the
# server always end with the script. The server's log and the guest's
# console stay in SHARE/.guest/ (serve.log, console.log), and the boot time
# is printed on stderr.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${VIDUZA_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/viduza-guest}"
share="" simdir="" disks="" newmodel="" timeout=600
cli="$root/build/release/src/cli/viduza-cli"

usage() { sed -n '4,5p' "$0" | sed 's/^# //' >&2; exit 2; }
pulls=()
while (($#)); do
  case "$1" in
    --sim-dir) simdir="$2"; shift 2 ;;
    --disks) disks="$2"; shift 2 ;;
    --new) newmodel="$2"; shift 2 ;;
    --pull) pulls+=(--pull "$2"); shift 2 ;;
    --share) share="$2"; shift 2 ;;
    --cli) cli="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
(($#)) || usage

say() { echo "guest: $*" >&2; }

# --- the cached guest -------------------------------------------------------

# The modules the guest loads, with what they need (resolved from the
# kernel's own modules.dep).
wanted_modules="usb-common usbcore xhci-hcd xhci-pci crct10dif_generic crc64_rocksoft_generic
  scsi_common scsi_mod usb-storage sd_mod cdrom sr_mod sg fat vfat nls_cp437 nls_ascii nls_iso8859-1 isofs
  virtio virtio_ring virtio_pci 9pnet 9pnet_virtio 9p"

build_guest() {
  local kpkg="$1" dir="$2" work="$2.work"
  rm -rf "$work" && mkdir -p "$work/debs"
  say "building the guest from $kpkg, busybox-static, sg3-utils and util-linux (once)"
  (cd "$work/debs" && apt-get download -q "$kpkg" busybox-static sg3-utils util-linux \
      "$(apt-cache depends sg3-utils | awk '/Depends: libsgutils/ {print $2; exit}')" >"$work/apt.log" 2>&1) ||
    { cat "$work/apt.log" >&2; say "cannot fetch the guest's packages"; return 1; }
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/x"; done
  local bb="$work/x/bin/busybox" kver
  kver="$(ls "$work/x/lib/modules")"
  "$bb" depmod -b "$work/x" "$kver"

  local rootfs="$work/rootfs" moddir="$work/x/lib/modules/$kver"
  mkdir -p "$rootfs"/{bin,sbin,dev,proc,sys,tmp,mnt/host,lib/modules,usr/bin}
  cp "$bb" "$rootfs/bin/busybox"
  cp "$work/x/boot/vmlinuz-$kver" "$work/vmlinuz"
  # Module load order: each module after what it depends on.
  local order="$rootfs/lib/modules/load-order"
  : >"$order"
  load() {
    local name="${1//-/[-_]}" line path dep
    line="$(grep -E "/$name\.ko:" "$moddir/modules.dep" || true)"
    [ -n "$line" ] || { say "module $1 is not in $kver (built in?)"; return 0; }
    path="${line%%:*}"
    grep -qx "$path" "$order" && return 0
    for dep in $(echo "${line#*:}" | tr ' ' '\n' | tac); do
      grep -qx "$dep" "$order" && continue
      load "$(basename "$dep" .ko)"
    done
    grep -qx "$path" "$order" || echo "$path" >>"$order"
  }
  for m in $wanted_modules; do load "$m"; done
  while read -r path; do
    mkdir -p "$rootfs/lib/modules/$(dirname "$path")"
    cp "$moddir/$path" "$rootfs/lib/modules/$path"
  done <"$order"

  # sg3-utils with its library, and util-linux's setpriv (busybox's cannot
  # change the user or the bounding set); the C library and libcap-ng come
  # from the host's packages.
  cp "$work"/x/usr/bin/sg_* "$work/x/usr/bin/setpriv" "$rootfs/usr/bin/"
  cp -a "$work"/x/usr/lib/x86_64-linux-gnu/libsgutils2* "$rootfs/lib/"
  copy_libraries "$rootfs" "$rootfs/lib" "$rootfs"/usr/bin/sg_raw "$rootfs/usr/bin/setpriv"

  install -m 755 /dev/stdin "$rootfs/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin LD_LIBRARY_PATH=/lib
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r m; do insmod "/lib/modules/$m" || echo "guest: cannot load $m"; done </lib/modules/load-order
mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576,cache=none host /mnt/host || { echo "guest: no share"; poweroff -f; }
G=/mnt/host/.guest
cut -d' ' -f1 /proc/uptime >"$G/booted"
export PATH="$PATH:$G/bin" LD_LIBRARY_PATH="/lib:$G/lib" HOME=/tmp
cd /mnt/host
sh "$G/command" >"$G/output" 2>&1
echo $? >"$G/status"
sync
cd /
umount /mnt/host
poweroff -f
INIT
  install -m 755 /dev/stdin "$rootfs/bin/usb-settle" <<'SETTLE'
#!/bin/sh
# usb-settle N [SECONDS]: waits until N USB mass-storage interfaces are bound
# and no SCSI device has come or gone for a second.
want="$1" limit="${2:-60}" waited=0 last="" same=0
while :; do
  bound=$(ls -d /sys/bus/usb/drivers/usb-storage/*:* 2>/dev/null | wc -l)
  now="$(ls /sys/class/scsi_device 2>/dev/null | tr '\n' ' ')"
  if [ "$bound" -ge "$want" ] && [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
  [ "$same" -ge 10 ] && exit 0
  last="$now"
  [ "$waited" -ge $((limit * 10)) ] && { echo "usb-settle: $bound of $want USB disks after ${limit}s" >&2; exit 1; }
  usleep 100000
  waited=$((waited + 1))
done
SETTLE
  (cd "$rootfs" && find . | LC_ALL=C sort | "$rootfs/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd"
  rm -rf "$dir" && mkdir -p "$dir"
  mv "$work/vmlinuz" "$work/initrd" "$dir/"
  rm -rf "$work"
}

# copy_libraries ROOT LIBDIR BINARY...: the shared libraries the binaries
# need (resolved on the host, where they run too), into LIBDIR; the program
# interpreter goes to its own path under ROOT.
copy_libraries() {
  local top="$1" libdir="$2"; shift 2
  local lib
  mkdir -p "$libdir" "$top/lib64"
  for lib in $(LD_LIBRARY_PATH="$libdir" ldd "$@" 2>/dev/null | awk '/=> \// {print $3} /^\t\/lib64/ {print $1}' | sort -u); do
    case "$lib" in
      /lib64/*) cp -L "$lib" "$top/lib64/" ;;
      *) [ -e "$libdir/$(basename "$lib")" ] || cp -L "$lib" "$libdir/" ;;
    esac
  done
}

kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'; }
kpkg="$(kernel_package)"
if [ -z "$kpkg" ]; then
  # A machine whose package lists were never fetched.
  apt-get update -qq >/dev/null 2>&1 || true
  kpkg="$(kernel_package)"
fi
[ -n "$kpkg" ] || { say "apt knows no linux-image-amd64 (run apt-get update)"; exit 1; }
# The guest's recipe is part of its cache key, so a changed script rebuilds it.
guest="$cache/$kpkg-$(sed -n '/^# --- the cached guest/,/^# --- a run/p' "$0" | md5sum | cut -c1-8)"
mkdir -p "$cache"
(
  flock 9
  if [ ! -f "$guest/initrd" ]; then
    build_guest "$kpkg" "$guest"
    # Guests of older kernels or recipes are not used again.
    find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -path "$guest" -exec rm -rf {} +
  fi
) 9>"$cache/.lock"

# --- a run ------------------------------------------------------------------

pids=()
sockets="$(mktemp -d /tmp/viduza-usb.XXXXXX)"
own_share=""
if [ -z "$share" ]; then share="$(mktemp -d /tmp/viduza-share.XXXXXX)"; own_share="$share"; fi
mkdir -p "$share"
share="$(cd "$share" && pwd)"
g="$share/.guest"
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$sockets"
  [ -z "$own_share" ] || rm -rf "$own_share"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$g" && mkdir -p "$g/usb" "$g/bin" "$g/lib"
{
  printf '#!/bin/sh\n'
  for arg in "$@"; do printf "'%s' " "${arg//\'/\'\\\'\'}"; done
  printf '\n'
} >"$g/command"
if [ -x "$cli" ]; then
  cp "$cli" "$g/bin/viduza-cli"
  copy_libraries "$g" "$g/lib" "$cli"
fi

usb=()
if [ -n "$simdir" ]; then
  [ -x "$cli" ] || { say "no viduza-cli at $cli (build it, or give --cli)"; exit 1; }
  serve=("$cli" sim usb-serve --sim-dir "$simdir" --socket-dir "$sockets" --unplug-dir "$g/usb")
  [ -z "$disks" ] || serve+=(--disks "$disks")
  [ -z "$newmodel" ] || serve+=(--new "$newmodel")
  serve+=("${pulls[@]}")
  "${serve[@]}" 2>"$g/serve.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q "serving" "$g/serve.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "serving" "$g/serve.log" || { cat "$g/serve.log" >&2; say "the disk server did not start"; exit 1; }
  n=0
  for sock in $(ls "$sockets" | sort -V); do
    ((n < 18)) || { say "only 18 ports: ${sock%.sock} and later are not plugged"; break; }
    usb+=(-chardev "socket,id=${sock%.sock},path=$sockets/$sock,reconnect=1"
          -device "usb-redir,chardev=${sock%.sock},bus=xhci$((n / 9)).0")
    n=$((n + 1))
  done
fi

# KVM where it works: a host's /dev/kvm may open and still not run this
# kernel (some nested set-ups), so a short boot of it decides, once per
# cached guest. VIDUZA_GUEST_ACCEL=kvm or tcg overrides.
kvm_runs_guest() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  if [ ! -f "$guest/kvm-probed" ]; then
    timeout 15 qemu-system-x86_64 -accel kvm -cpu host -m 256 -display none -monitor none -no-reboot \
      -serial stdio -kernel "$guest/vmlinuz" -append "console=ttyS0 panic=-1" 2>/dev/null |
      grep -a -q -m1 "Linux version" && echo yes >"$guest/kvm-probed" || echo no >"$guest/kvm-probed"
  fi
  [ "$(cat "$guest/kvm-probed")" = yes ]
}
case "${VIDUZA_GUEST_ACCEL:-}" in
  kvm) accel=(-accel kvm -cpu host) ;;
  tcg) accel=(-accel tcg) ;;
  *) if kvm_runs_guest; then accel=(-accel kvm -cpu host); else accel=(-accel tcg); fi ;;
esac
started=$(date +%s.%N)
qemu-system-x86_64 "${accel[@]}" -m 1024 -smp 2 -no-reboot -display none -monitor none \
  -serial "file:$g/console.log" \
  -kernel "$guest/vmlinuz" -initrd "$guest/initrd" \
  -append "console=ttyS0 quiet loglevel=4 panic=-1 usb-storage.delay_use=0 block.events_dfl_poll_msecs=500" \
  -fsdev "local,id=share,path=$share,security_model=none" -device virtio-9p-pci,fsdev=share,mount_tag=host \
  -device qemu-xhci,id=xhci0,p2=9,p3=9 -device qemu-xhci,id=xhci1,p2=9,p3=9 \
  "${usb[@]}" &
qemu=$!
pids=("$qemu" "${pids[@]}")
booted=""
deadline=$(($(date +%s) + timeout))
while kill -0 "$qemu" 2>/dev/null; do
  if [ -z "$booted" ] && [ -f "$g/booted" ]; then booted=$(date +%s.%N); fi
  if (($(date +%s) > deadline)); then say "timed out after ${timeout}s"; kill "$qemu"; break; fi
  sleep 0.05
done
wait "$qemu" || true
if [ -n "$booted" ]; then
  say "booted in $(awk "BEGIN {printf \"%.2f\", $booted - $started}") s ($(cat "$g/booted") s of guest uptime, ${accel[1]^^})"
fi
[ -f "$g/output" ] && cat "$g/output"
if [ ! -f "$g/status" ]; then
  say "the command did not finish; the guest's console:"
  tail -n 40 "$g/console.log" >&2 || true
  exit 1
fi
exit "$(cat "$g/status")"
