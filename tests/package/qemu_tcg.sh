#!/bin/sh
# qemu for autopkgtest's qemu server under qemu's own emulation (TCG), in place of the KVM it asks for
# whenever /dev/kvm is there: on a machine that is itself a virtual machine, KVM may stop the guest
# kernel at its first instructions ("emulation failure"), where TCG boots it. Nor does the guest get
# the ssh port the server forwards to it from 127.0.0.1: the server talks to it on hvc1, and two
# servers started at once pick the same port (its check is not a lock), so that one of them fails.
for argument; do
    shift
    case $argument in
        -enable-kvm) continue ;;
        user,hostfwd=*) argument=user ;;
    esac
    set -- "$@" "$argument"
done
exec qemu-system-x86_64 -accel tcg,thread=multi -cpu max "$@"
