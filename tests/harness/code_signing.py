"""A throwaway Authenticode code-signing certificate for the tests, made with openssl in a temporary
folder that the caller deletes: a CA of its own, and an RSA certificate for code signing that the CA
issued, with its key as PEM files, as a PKCS#12 file whose password is in a file, and on a token of
SoftHSM's (a PKCS#11 module) in that folder, whose PIN is in a file. Valid from now on: osslsigncode
checks a signature without a time stamp at the time it is verified.
"""
import os
import secrets
import subprocess

# What a test writes into the folder, by what it is.
NAMES = {"ca": "ca.pem", "certificate": "certificate.pem", "key": "key.pem", "pkcs12": "certificate.p12",
         "password": "password", "softhsm": "softhsm2.conf"}
# SoftHSM's PKCS#11 module, and the token's key as a PKCS#11 URI names it.
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_KEY = "pkcs11:token=childcgi;object=code-signing;type=private"


def openssl(folder, *arguments):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


def new_certificate(folder, name="childcgi test publisher"):
    """Makes a CA and a code-signing certificate it issued in FOLDER; their paths, by NAMES' keys, and the
    PKCS#12 file's password (the secrets to look for where none may be)."""
    paths = {what: os.path.join(folder, file) for what, file in NAMES.items()}
    openssl(folder, "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", "ca.key", "-out", NAMES["ca"],
            "-subj", f"/CN={name} CA", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl(folder, "req", "-newkey", "rsa:3072", "-nodes", "-keyout", NAMES["key"], "-out", "request.csr",
            "-subj", f"/CN={name}")
    with open(os.path.join(folder, "extensions"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    openssl(folder, "x509", "-req", "-in", "request.csr", "-CA", NAMES["ca"], "-CAkey", "ca.key", "-set_serial", "1",
            "-days", "30", "-extfile", "extensions", "-out", NAMES["certificate"])
    password = secrets.token_hex(16)
    with open(paths["password"], "w") as f:
        f.write(password + "\n")
    openssl(folder, "pkcs12", "-export", "-inkey", NAMES["key"], "-in", NAMES["certificate"], "-passout",
            f"file:{NAMES['password']}", "-out", NAMES["pkcs12"])
    # The token, in the folder, its PIN the same password; SoftHSM imports a key in PKCS#8.
    os.makedirs(os.path.join(folder, "tokens"))
    with open(paths["softhsm"], "w") as f:
        f.write(f"directories.tokendir = {os.path.join(folder, 'tokens')}\nobjectstore.backend = file\n")
    openssl(folder, "pkcs8", "-topk8", "-nocrypt", "-in", NAMES["key"], "-out", "key.pkcs8")
    token = {"env": dict(os.environ, SOFTHSM2_CONF=paths["softhsm"]), "cwd": folder, "check": True, "capture_output": True}
    subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "childcgi", "--pin", password,
                    "--so-pin", password], **token)
    subprocess.run(["softhsm2-util", "--import", "key.pkcs8", "--token", "childcgi", "--label", "code-signing",
                    "--id", "01", "--pin", password], **token)
    return paths, password


def settings(paths, form):
    """The environment that names the certificate to ./run package (cmake/authenticode.sh), in FORM:
    "pem" (certificate and key files), "pkcs12" (the PKCS#12 file and its password's file) or "pkcs11"
    (the certificate's file, the token's key and module, and its PIN's file)."""
    if form == "pem":
        return {"CHILDCGI_AUTHENTICODE_CERTIFICATE": paths["certificate"], "CHILDCGI_AUTHENTICODE_KEY": paths["key"]}
    if form == "pkcs11":
        return {"CHILDCGI_AUTHENTICODE_CERTIFICATE": paths["certificate"], "CHILDCGI_AUTHENTICODE_KEY": TOKEN_KEY,
                "CHILDCGI_AUTHENTICODE_PKCS11_MODULE": SOFTHSM_MODULE,
                "CHILDCGI_AUTHENTICODE_PASSWORD_FILE": paths["password"], "SOFTHSM2_CONF": paths["softhsm"]}
    return {"CHILDCGI_AUTHENTICODE_CERTIFICATE": paths["pkcs12"], "CHILDCGI_AUTHENTICODE_PASSWORD_FILE": paths["password"]}


def secrets_of(paths, password):
    """What must never be found in a release or a log: the key's PEM text, each line of its base64, and
    the password."""
    with open(paths["key"]) as f:
        lines = [line for line in f.read().splitlines() if line and not line.startswith("-----")]
    return [b"PRIVATE KEY", password.encode()] + [line.encode() for line in lines]
