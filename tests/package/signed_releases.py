"""What the repository tests share: the two releases publish_test.py cuts with a key made for the test,
as ./run package signs them, and the ways in which they are spoilt for the refusals, all in
CHILDCGI_PACKAGES/publish; and the making of a throwaway key.
"""
import os
import shutil
import subprocess
import tempfile

from artifacts import VERSION, WORK

PUBLISHED = os.path.join(WORK, "publish")
# Each release's dist/: the tree as it is, and a copy whose one change is a new changelog entry.
FIRST, SECOND = os.path.join(PUBLISHED, "first"), os.path.join(PUBLISHED, "second")
# A version above the tree's, whatever it is.
SECOND_VERSION = VERSION + ".1"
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
# The address the README's lines fetch the client files from, as ./run package's client files name it
# when no other is given.
README_URL = "https://example.org/childcgi"


def gpg(home, *arguments, **options):
    """gpg with HOME as its GNUPGHOME, failing on an error; what it wrote, as subprocess.run returns it."""
    return subprocess.run(["gpg", "--batch", "--yes", "--no-tty", *arguments], env=dict(os.environ, GNUPGHOME=home),
                          check=True, capture_output=True, **options)


def new_key(name, created=None):
    """A GNUPGHOME of its own holding a new RSA 3072 key for signing, without a passphrase, made at
    CREATED (gpg's --faked-system-time form) or now: its folder and fingerprint. remove_key deletes both."""
    home = tempfile.mkdtemp(prefix="childcgi-gnupg-")
    faked = ["--faked-system-time", created] if created else []
    gpg(home, "--quiet", *faked, "--passphrase", "", "--quick-gen-key",
        f"{name} <{name.replace(' ', '-')}@childcgi.test>", "rsa3072", "sign", "0")
    listing = gpg(home, "--with-colons", "--list-secret-keys", text=True).stdout
    return home, next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


def remove_key(home):
    """Ends the gpg-agent of HOME and deletes it, the secret key with it."""
    subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=home), capture_output=True)
    shutil.rmtree(home, ignore_errors=True)
