# In the guest: sh produce_pulled.sh DISKS PULLED OPTION...
# DISKS new disks are produced by viduza-cli produce through the kernel
# with the options given; the server pulls stored disk PULLED during the run
# (its unplug file appears). Then the others are pulled, PULLED is plugged
# in again and produced by itself. Each run leaves its report
# (reportN.json), its output (produceN.txt) and its wall, user and system
# seconds (timeN.txt) on the share; the host checks them and the disks.
. ./guest_lib.sh
disks=$1 pulled=$2
shift 2
usb=/mnt/host/.guest/usb
usb-settle "$disks" 300 || bad "not all $disks disks were bound"

time -f "%e %U %S" -o time1.txt viduza-cli produce "$@" --disks "$disks" --wait 300 --serial inc:VZG:1000 --report report1.json >produce1.txt 2>&1
status1=$?
# Every disk but the pulled one finishes: the run reports a failure.
[ "$status1" != 0 ] || bad "the run with a pulled disk exited with 0"
[ -e "$usb/disk$pulled.unplug" ] || bad "disk $pulled was not pulled during the run"
ok "first run ended with status $status1"

# The others are pulled, the pulled one plugged in again.
n=0
while [ "$n" -lt "$disks" ]; do
  [ "$n" = "$pulled" ] || touch "$usb/disk$n.unplug"
  n=$((n + 1))
done
bound() { ls -d /sys/bus/usb/drivers/usb-storage/*:* 2>/dev/null | wc -l; }
wait_for '[ "$(bound)" = 0 ]' 120 || bad "$(bound) disks still bound after pulling them"
rm "$usb/disk$pulled.unplug"
usb-settle 1 120 || bad "disk $pulled did not come back"

time -f "%e %U %S" -o time2.txt viduza-cli produce "$@" --disks 1 --wait 300 --serial inc:VZG:2000 --report report2.json >produce2.txt 2>&1
status2=$?
[ "$status2" = 0 ] || bad "the run of the plugged disk exited with $status2"
ok "second run ended with status $status2"
exit $status
