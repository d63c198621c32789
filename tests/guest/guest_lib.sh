# Shell functions the guest checks share (busybox sh, in the guest).
# A failed check prints "FAIL: ..." and makes the script's status 1.
status=0
bad() { echo "FAIL: $*"; status=1; }
ok() { echo "ok: $*"; }

# The USB device folder of a block device (sda, sr0) and its unit number.
usb_of() { readlink -f "/sys/block/$1/device/../../../.."; }
lun_of() { d=$(readlink -f "/sys/block/$1/device"); echo "${d##*:}"; }

# The block device (sdX or srN) of unit LUN of the disk with this USB serial.
block_of() {
  for b in $(ls /sys/block | grep -E '^(sd|sr)'); do
    u=$(usb_of "$b")
    if [ "$(cat "$u/serial" 2>/dev/null)" = "$1" ] && [ "$(lun_of "$b")" = "$2" ]; then echo "$b"; return 0; fi
  done
  return 1
}

sg_of() { ls "/sys/block/$1/device/scsi_generic"; }

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  n=0
  while ! eval "$1" >/dev/null 2>&1; do
    n=$((n + 1))
    [ "$n" -ge $(($2 * 10)) ] && return 1
    usleep 100000
  done
}

# Mounts a FAT zone (its first partition, or the whole unit) read-only on /mnt/d.
mount_fat() {
  mkdir -p /mnt/d
  if [ -e "/dev/${1}1" ]; then mount -t vfat -o ro "/dev/${1}1" /mnt/d; else mount -t vfat -o ro "/dev/$1" /mnt/d; fi
}

# Every file of folder $1 (on the share) is on /mnt/d, byte for byte.
same_files() {
  for f in "$1"/*; do
    cmp "$f" "/mnt/d/$(basename "$f")" || return 1
  done
}

now() { cut -d' ' -f1 /proc/uptime; }
