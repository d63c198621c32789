# In the guest: 18 produced disks as the kernel sees them. expect.txt lists
# per disk its serial, the sectors of its units 0 and 1 and the kind of
# unit 0 (fat or iso); z0/, z1/ and iso/ hold the files copied at production.
. ./guest_lib.sh
usb-settle 18 180 || bad "not all 18 disks were bound"

disks=0
while read -r serial s0 s1 kind; do
  disks=$((disks + 1))
  found=0
  for u in /sys/bus/usb/devices/*; do
    [ "$(cat "$u/serial" 2>/dev/null)" = "$serial" ] || continue
    found=$((found + 1))
    [ "$(cat "$u/idVendor"):$(cat "$u/idProduct")" = "1d6b:4242" ] || bad "$serial: USB IDs $(cat "$u/idVendor"):$(cat "$u/idProduct")"
    # The table holds the product string as the INQUIRY text, padded to 16 characters.
    [ "$(cat "$u/product")" = "Farm Disk       " ] || bad "$serial: product string '$(cat "$u/product")'"
  done
  [ "$found" = 1 ] || { bad "$serial: on the bus $found times"; continue; }
  for lun in 0 1; do
    eval "sectors=\$s$lun"
    b=$(block_of "$serial" "$lun") || { bad "$serial unit $lun: no block device"; continue; }
    [ "$(cat /sys/block/$b/device/vendor)" = "VIDUZA  " ] || bad "$serial unit $lun: INQUIRY vendor '$(cat /sys/block/$b/device/vendor)'"
    case "$(cat /sys/block/$b/device/model)" in "Farm Disk"*) ;; *) bad "$serial unit $lun: INQUIRY product '$(cat /sys/block/$b/device/model)'" ;; esac
    [ "$(cat /sys/block/$b/size)" = "$sectors" ] || bad "$serial unit $lun ($b): $(cat /sys/block/$b/size) sectors, produced $sectors"
    if [ "$lun" = 0 ] && [ "$kind" = iso ]; then
      case "$b" in sr*) ;; *) bad "$serial unit 0 is $b, not a CD-ROM" ;; esac
      mkdir -p /mnt/d
      if mount -t iso9660 -o ro "/dev/$b" /mnt/d; then
        same_files iso || bad "$serial: the ISO's files differ"
        umount /mnt/d
      else
        bad "$serial: the ISO zone does not mount"
      fi
    else
      if mount_fat "$b"; then
        same_files "z$lun" || bad "$serial unit $lun: the files differ"
        umount /mnt/d
      else
        bad "$serial unit $lun ($b): the FAT zone does not mount"
      fi
    fi
  done
done <expect.txt
[ "$disks" = 18 ] || bad "expect.txt lists $disks disks"
ok "identities, sizes and files of $disks disks checked"

# The vendor channel: the device information read (0xD3, 1,024 bytes in)
# answers the held configuration table, from the flash.
read -r serial s0 s1 kind <expect.txt
b=$(block_of "$serial" 0)
sg=$(sg_of "$b")
if sg_raw -r 1024 -o /tmp/info.bin "/dev/$sg" d3 00 00 00 00 00 00 00 00 00 00 00 >/tmp/sg.txt 2>&1; then
  [ "$(od -A n -t x1 -j 174 -N 4 /tmp/info.bin | tr -d ' ')" = "6b1d4242" ] || bad "the device information's table holds other IDs"
  length=$(od -A n -t u1 -j 346 -N 1 /tmp/info.bin | tr -d ' ')  # the serial's string descriptor
  table_serial=$(dd if=/tmp/info.bin bs=1 skip=348 count=$((length - 2)) 2>/dev/null | tr -d '\000')
  [ "$table_serial" = "$serial" ] || bad "the table's serial '$table_serial', not $serial"
  [ "$(od -A n -t x1 -j 512 -N 1 /tmp/info.bin | tr -d ' ')" = "01" ] || bad "the table did not come from the flash"
else
  bad "sg_raw d3 failed: $(cat /tmp/sg.txt)"
fi
# 0xC8 fetches a channel answer; with none waiting the firmware refuses it
# with its sense, command sequence error.
if sg_raw -r 512 "/dev/$sg" c8 00 00 00 00 00 00 00 01 00 00 00 >/tmp/sg.txt 2>&1; then
  bad "0xC8 without an answer waiting passed"
else
  grep -q "Illegal Request" /tmp/sg.txt && grep -qi "command sequence error" /tmp/sg.txt || bad "0xC8: $(cat /tmp/sg.txt)"
fi
ok "vendor commands checked on /dev/$sg"

# Figures (not checked): sequential reads of one zone (the largest FAT
# one) and of unit 1 of all 18 disks at once, and the round trip of a
# vendor command.
# dd reads COUNT MiB or up to the end of a smaller zone.
mib_read() { awk "BEGIN {m = $2 * 512 / 1048576; print (m < $1 ? m : $1)}"; }
read -r big s0 s1 kind <<EOT
$(grep fat expect.txt | sort -n -k2 | tail -n 1)
EOT
d=$(block_of "$big" 0)
echo 3 >/proc/sys/vm/drop_caches
t0=$(now)
dd if="/dev/$d" of=/dev/null bs=1M count=256 2>/dev/null
t1=$(now)
mib=$(mib_read 256 "$s0")
echo "figure: one zone ($d): $mib MiB in $(awk "BEGIN {print $t1 - $t0}") s, $(awk "BEGIN {printf \"%.1f\", $mib / ($t1 - $t0)}") MiB/s"
devices="" total=0
while read -r serial s0 s1 kind; do
  devices="$devices $(block_of "$serial" 1)"
  total=$(awk "BEGIN {print $total + $(mib_read 32 "$s1")}")
done <expect.txt
echo 3 >/proc/sys/vm/drop_caches
t0=$(now)
for d in $devices; do dd if="/dev/$d" of=/dev/null bs=1M count=32 2>/dev/null & done
wait
t1=$(now)
echo "figure: 18 zones at once: $total MiB in $(awk "BEGIN {print $t1 - $t0}") s, $(awk "BEGIN {printf \"%.1f\", $total / ($t1 - $t0)}") MiB/s in all"
# sg_raw starts a process per command; the same loop with TEST UNIT READY
# sets that apart, and sg_turs times TEST UNIT READY within one process.
per_command() {
  t0=$(now)
  i=0
  while [ $i -lt 50 ]; do sg_raw "$@" >/dev/null 2>&1; i=$((i + 1)); done
  t1=$(now)
  awk "BEGIN {printf \"%.2f\", ($t1 - $t0) * 1000 / 50}"
}
vendor=$(per_command -r 1024 "/dev/$sg" d3 00 00 00 00 00 00 00 00 00 00 00)
tur=$(per_command "/dev/$sg" 00 00 00 00 00 00)
turs=$(sg_turs -n 500 -t "/dev/$sg" 2>&1 | awk '/operations\/sec/ {printf "%.2f", 1000 / $(NF - 1)}')
echo "figure: vendor command: sg_raw d3 $vendor ms, sg_raw TEST UNIT READY $tur ms (both with the process start), TEST UNIT READY in one process $turs ms"
echo "figure: vendor command round trip, the process start taken out: $(awk "BEGIN {printf \"%.2f\", $vendor - $tur + $turs}") ms"
exit $status
