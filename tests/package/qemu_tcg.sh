#!/bin/sh
# qemu for autopkgtest's qemu server under qemu's own emulation (TCG), in place of the KVM it asks for
# whenever /dev/kvm is there: on a machine that is itself a virtual machine, KVM may stop the guest
# kernel at its first instructions ("emulation failure"), where TCG boots it.
for argument; do
    shift
    [ "$argument" = -enable-kvm ] || set -- "$@" "$argument"
done
exec qemu-system-x86_64 -accel tcg,thread=multi -cpu max "$@"
