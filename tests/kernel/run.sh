#!/usr/bin/env bash
# ./dev test kernel: the kernel input backend under a real kernel. This
# machine's kernel has no uinput, so Debian's kernel (build/kernel-vm, from
# scripts/fetch-test-kernel.sh) boots under QEMU (TCG: no KVM needed) with a
# small initramfs: a static busybox, the uinput and evdev modules,
# kernel_backend_check and kernel_dunk_driver with the libraries they link.
# The check runs as the VM's init's child and the VM powers off; its last
# line, "KERNEL-TEST: PASS" or "KERNEL-TEST: FAIL <why>", decides.
# Usage: tests/kernel/run.sh <build dir>   (HOOPWRIGHT_KERNEL_VM_SECONDS: the VM's limit, 300)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
vm=$root/build/kernel-vm
limit=${HOOPWRIGHT_KERNEL_VM_SECONDS:-300}
for f in "$vm/vmlinuz" "$vm/modules/order" "$build/tests/kernel/kernel_dunk_driver" "$build/tests/kernel/kernel_backend_check"; do
  [ -f "$f" ] || { echo "FAIL: $f missing (scripts/install-deps.sh kernel; ninja kernel_dunk_driver kernel_backend_check)"; exit 1; }
done
busybox=/bin/busybox
# ldd fails on a static program.
if ldd "$busybox" >/dev/null 2>&1; then echo "FAIL: $busybox is not static (busybox-static)"; exit 1; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree"/{bin,dev,proc,sys,tmp,lib/modules}
cp "$busybox" "$tree/bin/busybox"
for applet in sh mount insmod poweroff sleep cat uname; do ln -s busybox "$tree/bin/$applet"; done
cp "$vm"/modules/*.ko "$vm/modules/order" "$tree/lib/modules/"
for program in kernel_dunk_driver kernel_backend_check; do
  cp "$build/tests/kernel/$program" "$tree/bin/"
  # The libraries it links, at the paths the loader looks in.
  ldd "$build/tests/kernel/$program" | grep -oE '/[^ ]+' | while read -r lib; do
    [ -e "$tree$lib" ] || cp -L --parents "$lib" "$tree"
  done
done
cat >"$tree/init" <<'INIT'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for module in $(cat /lib/modules/order); do
  insmod "/lib/modules/$module" || echo "KERNEL-TEST: FAIL insmod $module"
done
tries=0
while [ ! -e /dev/uinput ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
echo "== VM kernel $(uname -r)"
/bin/kernel_backend_check
echo "== check ended: $?"
poweroff -f
INIT
chmod +x "$tree/init"
(cd "$tree" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$work/initrd.gz"
echo "== initramfs: $(du -k "$work/initrd.gz" | cut -f1) KiB; booting $(cat "$vm/version") under QEMU (TCG, limit $limit s)"

log=$work/console.log
status=0
start=$SECONDS
timeout -k 10 "$limit" qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic -no-reboot -nic none \
  -kernel "$vm/vmlinuz" -initrd "$work/initrd.gz" \
  -append 'console=ttyS0 panic=-1 quiet loglevel=3 rdinit=/init' </dev/null >"$log" 2>&1 || status=$?
tr -d '\r' <"$log" | grep -vE '^\s*$' | sed 's/^/  vm| /'
echo "== VM ran $((SECONDS - start)) s"
[ "$status" -ne 124 ] || { echo "FAIL: the VM was still running after $limit s: ended"; exit 1; }
result=$(tr -d '\r' <"$log" | grep -E '^KERNEL-TEST: ' | tail -n1 || true)
case $result in
  "KERNEL-TEST: PASS") echo "PASS: kernel backend in the VM"
                       echo "$(tr -d '\r' <"$log" | grep -c '^ok: ') checks passed" ;;
  "") echo "FAIL: the VM gave no result line (QEMU status $status)"; exit 1 ;;
  *) echo "FAIL: ${result#KERNEL-TEST: }"; exit 1 ;;
esac
