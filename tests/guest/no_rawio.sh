# In the guest: sh no_rawio.sh DISKS OPTION...
# viduza-cli without CAP_SYS_RAWIO, as root with the capability taken out
# of its bounding set and as an ordinary user who may open the disks'
# device nodes (the kernel's generic SCSI driver would then pass vendor
# commands even without the capability): produce (with the options given)
# and diskapi list must refuse, saying why once, and leave every unit as it
# was. The host compares the stored disks afterwards.
. ./guest_lib.sh
disks=$1
shift
usb-settle "$disks" 120 || bad "not all $disks disks were bound"
# A station's user in the disks' group: the nodes are open to it.
chmod 666 /dev/sd* /dev/sg*
chmod 1777 /tmp

# Every unit's read-only flag and first MiB (boot record, FAT, root
# folder), read from the disks; the host compares the whole of them.
units() {
  echo 3 >/proc/sys/vm/drop_caches
  for b in $(ls /sys/block | grep -E '^sd'); do
    echo "$b $(cat "/sys/block/$b/ro") $(dd if="/dev/$b" bs=64k count=16 2>/dev/null | md5sum)"
  done
}
before=$(units)

# try WHO WORD...: viduza-cli WORD... run by WHO is refused, naming the
# capability, and says so once: no line of what it prints comes twice (as
# it would with a complaint per disk or per command).
try() {
  who=$1
  shift
  rm -f /tmp/r.json
  # WHO is a command with its options.
  $who viduza-cli "$@" >/tmp/out.txt 2>&1
  code=$?
  [ "$code" != 0 ] || bad "$who: viduza-cli $1 exited with 0"
  grep -q "CAP_SYS_RAWIO" /tmp/out.txt || bad "$who: viduza-cli $1 does not name CAP_SYS_RAWIO: $(cat /tmp/out.txt)"
  [ -z "$(sort /tmp/out.txt | uniq -d)" ] || bad "$who: viduza-cli $1 repeats itself: $(cat /tmp/out.txt)"
  [ -e /tmp/r.json ] && bad "$who: the refused run wrote a report"
  echo "said ($who, $1, status $code): $(cat /tmp/out.txt)"
}

for who in "/usr/bin/setpriv --bounding-set -sys_rawio" "/usr/bin/setpriv --reuid 1000 --regid 1000 --clear-groups"; do
  effective=$($who awk '/^CapEff:/ {print $2}' /proc/self/status)
  # Bit 17 is CAP_SYS_RAWIO.
  [ -n "$effective" ] && [ $((0x$effective >> 17 & 1)) = 0 ] || bad "$who keeps CAP_SYS_RAWIO ('$effective')"
  try "$who" produce "$@" --report /tmp/r.json
  try "$who" diskapi list
done
[ "$(units)" = "$before" ] || bad "the units changed: before: $before; after: $(units)"
ok "refused without CAP_SYS_RAWIO, units unchanged"
exit $status
