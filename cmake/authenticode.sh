#!/usr/bin/env bash
# Signs a Windows program in place with the publisher's code-signing certificate, as Windows checks it
# (Authenticode: SmartScreen, AppLocker's and WDAC's publisher rules):   authenticode.sh PROGRAM
# The certificate and its key are named as ./run package's settings name them:
#   CHILDCGI_AUTHENTICODE_CERTIFICATE   the certificate and its chain (PEM), or a PKCS#12 file holding them
#                                       with the key
#   CHILDCGI_AUTHENTICODE_KEY           the key: a PEM file, or a token's PKCS#11 URI (pkcs11:...), whose
#                                       module CHILDCGI_AUTHENTICODE_PKCS11_MODULE names; none with PKCS#12
#   CHILDCGI_AUTHENTICODE_PASSWORD_FILE a file holding the key's (or the PKCS#12 file's, or the token's)
#                                       password, read by osslsigncode itself: never on a command line
# Without a certificate it does nothing. SHA-256, the signing time SOURCE_DATE_EPOCH's, the program's
# name and the publisher's site (debian/control's Homepage) in the signature: with an RSA key the same
# program is signed to the same bytes.
set -euo pipefail
[ -n "${CHILDCGI_AUTHENTICODE_CERTIFICATE:-}" ] || exit 0
program=$1
site=$(sed -n 's/^Homepage: //p' "$(dirname "$0")/../debian/control")
options=(-h sha256 -n childcgi -i "$site" -time "${SOURCE_DATE_EPOCH:?the signing time is SOURCE_DATE_EPOCH}")
case "${CHILDCGI_AUTHENTICODE_KEY:-}" in
    "") options+=(-pkcs12 "$CHILDCGI_AUTHENTICODE_CERTIFICATE") ;;
    pkcs11:*) options+=(-pkcs11module "${CHILDCGI_AUTHENTICODE_PKCS11_MODULE:?a PKCS#11 key needs its module}"
                        -certs "$CHILDCGI_AUTHENTICODE_CERTIFICATE" -key "$CHILDCGI_AUTHENTICODE_KEY") ;;
    *) options+=(-certs "$CHILDCGI_AUTHENTICODE_CERTIFICATE" -key "$CHILDCGI_AUTHENTICODE_KEY") ;;
esac
[ -z "${CHILDCGI_AUTHENTICODE_PASSWORD_FILE:-}" ] || options+=(-readpass "$CHILDCGI_AUTHENTICODE_PASSWORD_FILE")
# osslsigncode writes another file, of its own mode; it says only whether it succeeded, which its status
# says too.
rm -f "$program.signed"
osslsigncode sign "${options[@]}" -in "$program" -out "$program.signed" >/dev/null
chmod --reference="$program" "$program.signed"
mv "$program.signed" "$program"
