# In the guest: two produced disks (expect.txt: serial, sectors of units 0
# and 1) served as stored disks 0 and 1, and two new ones as 2 and 3.
. ./guest_lib.sh
usb-settle 4 120 || bad "not all 4 disks were bound"

# New disks: the controller's own IDs, no serial number, no medium.
blank=0
for u in /sys/bus/usb/devices/*; do
  [ "$(cat "$u/idVendor" 2>/dev/null):$(cat "$u/idProduct" 2>/dev/null)" = "3150:2000" ] || continue
  blank=$((blank + 1))
  [ -e "$u/serial" ] && bad "a new disk has the serial number $(cat "$u/serial")"
  for b in $(ls /sys/block | grep '^sd'); do
    [ "$(usb_of "$b")" = "$(readlink -f "$u")" ] || continue
    [ "$(cat "/sys/block/$b/size")" = 0 ] || bad "new disk $b has a medium of $(cat "/sys/block/$b/size") sectors"
    sg_raw "/dev/$(sg_of "$b")" 00 00 00 00 00 00 >/tmp/tur.txt 2>&1 && bad "new disk $b is ready"
    grep -qi "medium not present" /tmp/tur.txt || bad "new disk $b: $(cat /tmp/tur.txt)"
  done
done
[ "$blank" = 2 ] || bad "$blank new disks on the bus, not 2"
ok "new disks checked"

# Pull stored disk 0 and plug it back.
read -r serial s0 s1 <expect.txt
has_serial() { cat /sys/bus/usb/devices/*/serial 2>/dev/null | grep -qx "$1"; }
b=$(block_of "$serial" 0) || bad "$serial: no unit 0"
touch /mnt/host/.guest/usb/disk0.unplug
wait_for "! has_serial $serial" 10 || bad "$serial still on the bus after the pull"
[ -e "/sys/block/$b" ] && bad "$b is still there after the pull"
rm /mnt/host/.guest/usb/disk0.unplug
wait_for "has_serial $serial" 20 || bad "$serial did not come back"
wait_for "block_of $serial 1" 20 || bad "$serial: its units did not come back"
b=$(block_of "$serial" 0) && [ "$(cat "/sys/block/$b/size")" = "$s0" ] || bad "$serial unit 0 came back as '$b'"
dmesg | grep -q "USB disconnect" || bad "the kernel logged no disconnect"
ok "pull and plug of $serial seen"

# Zone switch on the second disk: unit 0 shows zone 1 after the medium change.
serial2=$(sed -n 2p expect.txt | cut -d' ' -f1)
z1=$(sed -n 2p expect.txt | cut -d' ' -f3)
b=$(block_of "$serial2" 0)
sg=$(sg_of "$b")
sg_raw "/dev/$sg" e1 00 01 00 00 00 00 00 00 00 00 00 >/tmp/sg.txt 2>&1 || bad "zone switch: $(cat /tmp/sg.txt)"
wait_for "dd if=/dev/$b of=/dev/null count=1 && [ \$(cat /sys/block/$b/size) = $z1 ]" 15 ||
  bad "$b shows $(cat /sys/block/$b/size) sectors after the switch, not zone 1's $z1"
if mount_fat "$b"; then
  same_files z1 || bad "$b does not hold zone 1's files after the switch"
  umount /mnt/d
else
  bad "$b does not mount after the switch"
fi
ok "zone switch on $serial2 seen as a medium change"

# The project's own program runs in the guest.
viduza-cli sim help | grep -q usb-serve || bad "viduza-cli does not run in the guest"
exit $status
