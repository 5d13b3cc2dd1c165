"""What the repository tests share: the three releases publish_test.py cuts with keys made for the test,
as ./run package signs them, a key changing over them, and the ways in which the second is spoilt for
the refusals, all in CHILDCGI_PACKAGES/publish; and the making of a throwaway key.
"""
import os
import shutil
import subprocess
import tempfile

from artifacts import VERSION, WORK, run

PUBLISHED = os.path.join(WORK, "publish")
# Each release's dist/: the tree as it is, signed by key A; a copy whose one change is a new changelog
# entry, signed by A and the next key, B; and one with another entry more, signed by B alone. Each
# release's keyring packages carry the keys that sign it. FIRST_AGAIN is the first built a second time.
FIRST, SECOND, THIRD = (os.path.join(PUBLISHED, name) for name in ("first", "second", "third"))
FIRST_AGAIN = os.path.join(PUBLISHED, "first-again")
# Versions above the tree's, whatever it is.
SECOND_VERSION, THIRD_VERSION = VERSION + ".1", VERSION + ".2"
VERSIONS = {FIRST: VERSION, SECOND: SECOND_VERSION, THIRD: THIRD_VERSION}
# Each release's keys, as its dist/ exports them: A's alone are the first's, B's alone the third's.
KEYRING = "childcgi-archive-keyring.gpg"
KEY_A, KEY_B = os.path.join(FIRST, KEYRING), os.path.join(THIRD, KEYRING)
RELEASE_KEYS = {FIRST: [KEY_A], SECOND: [KEY_A, KEY_B], THIRD: [KEY_B]}
# The second release's dist/, spoilt: its apt repository signed by another key, with a Packages file
# changed after signing, with a signature that has expired, and with none; its dnf repository with an RPM
# signed by another key, and with repomd.xml signed by another key.
REFUSED = os.path.join(PUBLISHED, "refused")
APT_REFUSALS = ["other_key", "tampered_packages", "expired_signature", "no_signature"]
DNF_REFUSALS = ["rpm_of_other_key", "metadata_of_other_key"]
# Where the test's publisher serves dist/: a name of the .test domain, which the tests' machines map to
# the address of their publisher's network namespace.
SITE = "packages.childcgi.test"
URL = f"http://{SITE}"
# The address the README's lines fetch the keyring package from, as ./run package's keyring packages
# name it when no other is given.
README_URL = "https://example.org/childcgi"


def gpg(home, *arguments, **options):
    """gpg with HOME as its GNUPGHOME, failing on an error; what it wrote, as subprocess.run returns it."""
    return subprocess.run(["gpg", "--batch", "--yes", "--no-tty", *arguments], env=dict(os.environ, GNUPGHOME=home),
                          check=True, capture_output=True, **options)


def new_key(name, created=None, home=None):
    """A new RSA 3072 key for signing, without a passphrase, made at CREATED (gpg's --faked-system-time
    form) or now, in HOME or a GNUPGHOME of its own: its folder and fingerprint. remove_key deletes both."""
    home = home or tempfile.mkdtemp(prefix="childcgi-gnupg-")
    faked = ["--faked-system-time", created] if created else []
    gpg(home, "--quiet", *faked, "--passphrase", "", "--quick-gen-key",
        f"{name} <{name.replace(' ', '-')}@childcgi.test>", "rsa3072", "sign", "0")
    return home, fingerprint(home, name)


def fingerprints(keyring):
    """The primary keys' fingerprints of a keyring file, in its order."""
    lines = run(["gpg", "--batch", "--with-colons", "--show-keys", keyring]).splitlines()
    return [lines[i + 1].split(":")[9] for i, line in enumerate(lines) if line.startswith("pub:")]


def fingerprint(home, name):
    """The fingerprint of the key of HOME whose user ID is NAME <...>."""
    listing = gpg(home, "--with-colons", "--list-keys", f"{name} <", text=True).stdout
    return next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


def remove_key(home):
    """Ends the gpg-agent of HOME and deletes it, the secret key with it."""
    subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=home), capture_output=True)
    shutil.rmtree(home, ignore_errors=True)
