# What the VM scripts need to know of each target architecture. Sourced with
# $arch set; defines the Debian architecture, the cross tools' prefix, the
# kernel package, the loader's library directories and QEMU's command.
case "$arch" in
  armhf)
    deb_arch=armhf
    triplet=arm-linux-gnueabihf
    kernel_meta=linux-image-armmp
    qemu=(qemu-system-arm -M virt -cpu cortex-a15 -m 512 -smp 1)
    console=ttyAMA0
    ;;
  amd64|x86_64)
    deb_arch=amd64
    triplet=x86_64-linux-gnu
    kernel_meta=linux-image-amd64
    qemu=(qemu-system-x86_64 -machine q35,accel=tcg -cpu max -m 512 -smp 1)
    console=ttyS0
    ;;
  *)
    echo "unknown architecture: $arch" >&2
    exit 2
    ;;
esac
lib_dirs=("/lib/$triplet" "/usr/lib/$triplet" "/usr/lib/$triplet/android" "/usr/$triplet/lib")
readelf_tool=$(command -v "$triplet-readelf" || command -v readelf)
strip_tool=$(command -v "$triplet-strip" || command -v strip)
