# In the guest: viduza-cli diskapi on the produced disks listed in
# expect.txt (serial per line; zone 0 public, a private zone with the
# password "secret"), through the kernel. private.bin on the share is the
# file written to the private zone; the host reads it back off the disk.
. ./guest_lib.sh
count=$(wc -l <expect.txt)
usb-settle "$count" 120 || bad "not all $count disks were bound"
read -r serial <expect.txt
b=$(block_of "$serial" 0) || { bad "$serial: no unit 0"; exit 1; }
api() { viduza-cli diskapi "$@" >/tmp/api.txt 2>&1; }
said() { grep -q "$1" /tmp/api.txt || bad "$2: $(cat /tmp/api.txt)"; }

# The drive of unit 0 of the disk with this serial, from the list.
api list || bad "diskapi list: $(cat /tmp/api.txt)"
drive=$(awk -v s="$serial" '/^disk / {d = ""} $1 == "unit" && $2 == "0:" {d = $3}
  $1 == "serial" && $4 == s {print d}' /tmp/api.txt)
case "$drive" in ?:) ok "$serial unit 0 is $drive" ;; *) bad "no drive of $serial in: $(cat /tmp/api.txt)"; exit 1 ;; esac

# The password.
api verify "$drive" --password secret || bad "the right password was refused: $(cat /tmp/api.txt)"
said "password accepted" "verify with the right password"
api verify "$drive" --password secreT && bad "a wrong password was accepted"
said "refused" "verify with a wrong password"
ok "password checked"

# A file into the private zone: refused with a wrong password, kept with
# the right one; the public zone does not show it. (Its sectors do change:
# the disk API tries a file on the working drive to learn whether it takes
# writing.)
api format-private "$drive" --password secret || bad "format-private: $(cat /tmp/api.txt)"
api put "$drive" "$PWD/private.bin" PRIVATE.BIN --password wrong && bad "put with a wrong password passed"
api files "$drive"
said "^0 file" "the refused put left a file"
# The local file by a path relative to the working folder, as a user gives it.
api put "$drive" private.bin PRIVATE.BIN --password secret || bad "put: $(cat /tmp/api.txt)"
api files "$drive"
said "PRIVATE.BIN $(wc -c <private.bin)" "the private zone's files"
api get "$drive" PRIVATE.BIN /tmp/back.bin --password secret || bad "get: $(cat /tmp/api.txt)"
cmp private.bin /tmp/back.bin || bad "the file read back differs"
# Where the tool keeps the volume mounted, there; else mounted here.
at=$(awk -v d="/dev/$b" '$1 == d || $1 == d "1" {print $2; exit}' /proc/mounts)
if [ -n "$at" ] || { mount_fat "$b" && at=/mnt/d; }; then
  [ -e "$at/PRIVATE.BIN" ] && bad "the private file shows in the public zone"
  [ "$(find "$at" -type f | wc -l)" = "$(find z0 -type f | wc -l)" ] || bad "the public zone holds other files: $(find "$at" -type f)"
  [ "$at" = /mnt/d ] && umount /mnt/d
else
  bad "the public zone does not mount"
fi
ok "private zone written, not shown in the public zone"

# Protection: the firmware's medium change makes the kernel read the
# write-protect bit again; a write through the kernel is refused.
ro() { cat "/sys/block/$b/ro"; }
[ "$(ro)" = 0 ] || bad "$b is read-only before the protection"
api protect "$drive" "$drive" --write || bad "protect --write: $(cat /tmp/api.txt)"
said "refuses writing" "protect --write"
wait_for '[ "$(ro)" = 1 ]' 20 || bad "the kernel does not see $b write-protected"
dmesg | grep -q "\[$b\] Write Protect is on" || bad "the kernel logged no write protection of $b"
dd if=/dev/zero of="/dev/$b" bs=512 count=1 seek=100 conv=fsync 2>/dev/null && bad "a write to the protected $b passed"
mounted=$(grep -E "^/dev/${b}1? " /proc/mounts)
if [ -n "$mounted" ]; then
  case " $(echo "$mounted" | awk '{print $4}' | tr ',' ' ') " in *" ro "*) ;; *) bad "$b stays mounted writable: $mounted" ;; esac
fi
api protect "$drive" "$drive" || bad "protect (none): $(cat /tmp/api.txt)"
said "takes writing" "protect without flags"
wait_for '[ "$(ro)" = 0 ]' 20 || bad "the kernel still sees $b write-protected"
ok "protection set and cleared, seen by the kernel"
exit $status
