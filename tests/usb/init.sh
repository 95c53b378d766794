#!/bin/busybox sh
# The lab VM's init (in the initramfs): mount this machine's root read-only over 9p, make the
# few places that must be writable tmpfs, and run tests/usb/in-vm.sh in a chroot there.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/order); do insmod /modules/$m; done
arg() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
RESULTS=$(arg vestrel_results)
TREES="$(arg vestrel_src) $(arg vestrel_build)"
opts=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o ro,$opts,cache=loose root /newroot || { echo "lab: no 9p root"; poweroff -f; }
# The source and build trees may sit under a folder made a tmpfs below (a clone in /tmp): they
# are held aside and put back on top of it.
n=0
for tree in $TREES; do
    mkdir -p /hold/$n && mount --bind /newroot$tree /hold/$n
    n=$((n + 1))
done
for d in proc sys dev; do mount --move /$d /newroot/$d 2>/dev/null || mount --bind /$d /newroot/$d; done
for d in tmp run var/tmp var/log var/cache etc/udev/rules.d root; do mount -t tmpfs tmpfs /newroot/$d; done
n=0
for tree in $TREES; do
    mkdir -p /newroot$tree 2>/dev/null
    mount --bind /hold/$n /newroot$tree
    n=$((n + 1))
done
mkdir -p /newroot$RESULTS 2>/dev/null
mount -t 9p -o $opts results /newroot$RESULTS || { echo "lab: no results folder"; poweroff -f; }
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
cut -d' ' -f1 /newroot/proc/uptime > /newroot$RESULTS/boot-seconds
chroot /newroot /bin/bash -c "set -a; . '$RESULTS/lab.env'; set +a; exec bash \"\$SRC/tests/usb/in-vm.sh\"" \
    > /newroot$RESULTS/in-vm.log 2>&1
echo "lab: in-vm.sh exited with $?" >> /newroot$RESULTS/in-vm.log
sync
umount /newroot$RESULTS 2>/dev/null
poweroff -f
