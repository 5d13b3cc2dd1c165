#!/usr/bin/env python3
"""A CycloneDX bill of materials, so that scanners see what the static program holds: musl, gcc's
runtime, the mingw-w64 runtime. Two kinds, since a package cannot carry its own hash:
  bill_of_materials.py program COMPONENTS PROGRAM VERSION   the program and what its link took, the
                  packages as `link_notices.sh components MAP` lists them in the file COMPONENTS
  bill_of_materials.py artifact ARTIFACT VERSION [PROGRAM_BOM]   a file of the release: its own hash,
                  and the program and its parts as PROGRAM_BOM says (a source package has none)
The document goes to standard output. It is dated SOURCE_DATE_EPOCH (undated without it), and its
serial number is made from what it says, so the same inputs give the same bytes. Each names the
manufacturer as the sources do: debian/control's maintainer and site, and SECURITY.md's address for
reports of vulnerabilities; and each component has the package URL its own ecosystem gives it.
"""
import datetime
import fnmatch
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid

# The licence of each Debian source package a link may take code from, by its name (a pattern, for
# gcc's versions), as an SPDX expression. The copyright files, which the notices quote whole, say it
# at length; not all are machine-readable. A package missing here stops the build.
LICENCES = {
    "musl": "MIT",
    "gcc-[0-9]*": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    # The runtime's own code is under the Zope Public License; its start-up code is in the public domain.
    "mingw-w64": "ZPL-2.1 AND LicenseRef-public-domain",
}
SPEC_VERSION = "1.6"
NAME = "childcgi"
# The tree this script is in, whose files hold what the documents say of the program's own sources.
SOURCES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# SPDX's names of the licences that debian/copyright names in Debian's words.
DEBIAN_LICENCES = {"Expat": "MIT"}


def paragraphs(path):
    """The fields of each paragraph of a Debian control file (debian/control, debian/copyright, a .dsc,
    whose signature's lines are none of its fields), each field's first line only."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = []
    for paragraph in re.split(r"\n\s*\n", text):
        fields = dict(re.findall(r"^([A-Za-z][A-Za-z0-9-]*): *(.*)$", paragraph, re.MULTILINE))
        if fields:
            found.append(fields)
    return found


def own_licence():
    """The licence of childcgi's sources, as debian/copyright's Files paragraphs give it."""
    names = sorted({fields["License"] for fields in paragraphs(os.path.join(SOURCES, "debian/copyright"))
                    if "Files" in fields})
    unknown = [name for name in names if name not in DEBIAN_LICENCES]
    if not names or unknown:
        sys.exit(f"bill_of_materials.py: no SPDX name known for debian/copyright's licences {unknown or names}")
    return " AND ".join(DEBIAN_LICENCES[name] for name in names)


def security_contact():
    """The address SECURITY.md asks vulnerabilities to be reported to: its first <ADDRESS> link."""
    with open(os.path.join(SOURCES, "SECURITY.md"), encoding="utf-8") as f:
        found = re.search(r"<([^<>@\s]+@[^<>@\s]+)>", f.read())
    if not found:
        sys.exit("bill_of_materials.py: SECURITY.md names no <ADDRESS> to report a vulnerability to")
    return found.group(1)


def manufacturer():
    """Who makes the program, as debian/control's source paragraph names its maintainer and site, with
    SECURITY.md's contact for vulnerabilities."""
    source = paragraphs(os.path.join(SOURCES, "debian/control"))[0]
    name = re.fullmatch(r"(.*?)\s*<[^>]*>", source["Maintainer"]).group(1)
    return {"name": name, "url": [source["Homepage"]],
            "contact": [{"name": f"{name}, for vulnerabilities (SECURITY.md)", "email": security_contact()}]}


# What packageurl leaves unescaped in a version (a URI component's, and : and +) and in a qualifier's value
# (a form field's).
VERSION_SAFE = "-_.!~*'():+"
QUALIFIER_SAFE = "*-._"


def escaped(text, safe):
    """TEXT with each byte but ASCII letters, digits and those of SAFE percent-escaped."""
    return "".join(chr(byte) if chr(byte).isascii() and (chr(byte).isalnum() or chr(byte) in safe) else f"%{byte:02X}"
                   for byte in text.encode())


def purl(kind, namespace, name, version, **qualifiers):
    """A package URL, as packageurl's canonical form writes it: the version and each qualifier's value
    escaped as VERSION_SAFE and QUALIFIER_SAFE say, the qualifiers sorted."""
    text = f"pkg:{kind}/{namespace + '/' if namespace else ''}{name}@{escaped(version, VERSION_SAFE)}"
    if qualifiers:
        text += "?" + "&".join(f"{key}={escaped(value, QUALIFIER_SAFE)}" for key, value in sorted(qualifiers.items()))
    return text


def artifact_purl(path, version):
    """A file of the release as its ecosystem names it, from the file itself: a .deb and an RPM by what
    they say they are, the source package's .dsc and tarball as the source package, the other tarballs
    and the zips, which no package manager installs, as the files of a generic package. The vendor of
    the .debs and the RPMs is childcgi, not Debian or a Red Hat distribution."""
    name = os.path.basename(path)
    if name.endswith(".deb"):
        package, deb_version, architecture = subprocess.run(
            ["dpkg-deb", "--showformat=${Package}\t${Version}\t${Architecture}", "-W", path], check=True,
            capture_output=True, text=True).stdout.split("\t")
        return purl("deb", NAME, package, deb_version, arch=architecture)
    if name.endswith(".rpm"):
        package, epoch, rpm_version, architecture = subprocess.run(
            ["rpm", "-qp", "--nosignature", "--qf", "%{NAME}\t%{EPOCH}\t%{VERSION}-%{RELEASE}\t%{ARCH}", path],
            check=True, capture_output=True, text=True).stdout.split("\t")
        return purl("rpm", NAME, package, rpm_version, arch=architecture,
                    **({"epoch": epoch} if epoch != "(none)" else {}))
    if name.endswith((".dsc", ".tar.xz")):
        # The tarball's source package is the .dsc beside it that lists it.
        folder = os.path.dirname(os.path.abspath(path))
        for dsc in sorted(entry for entry in os.listdir(folder) if entry.endswith(".dsc")):
            fields = next(fields for fields in paragraphs(os.path.join(folder, dsc)) if "Source" in fields)
            with open(os.path.join(folder, dsc), encoding="utf-8") as f:
                if dsc == name or re.search(rf"\s{re.escape(name)}$", f.read(), re.MULTILINE):
                    return purl("deb", NAME, fields["Source"], fields["Version"], arch="source")
        sys.exit(f"bill_of_materials.py: no .dsc beside {path} lists it")
    return purl("generic", None, NAME, version, file_name=name)


def licence(source):
    for pattern, expression in LICENCES.items():
        if fnmatch.fnmatchcase(source, pattern):
            return expression
    sys.exit(f"bill_of_materials.py: no licence known for the Debian source package {source}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def linked_packages(path):
    """The components of the link, one for each source package, version and architecture: a package
    URL names no binary package, so the binary packages go into a property, with the files taken."""
    grouped = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            source, source_version, package, version, architecture, files = line.split("\t")
            purl_text = purl("deb", "debian", source, source_version, arch=architecture)
            entry = grouped.setdefault(purl_text, {"source": source, "version": source_version,
                                                   "packages": set(), "files": set()})
            entry["packages"].add(f"{package} {version}")
            entry["files"].update(files.split())
    if not grouped:
        sys.exit(f"bill_of_materials.py: {path} names no package")
    return [{"bom-ref": bom_ref, "type": "library", "name": entry["source"], "version": entry["version"],
             "purl": bom_ref, "licenses": [{"expression": licence(entry["source"])}],
             "properties": [{"name": "childcgi:debian_packages", "value": ", ".join(sorted(entry["packages"]))},
                            {"name": "childcgi:linked_files", "value": " ".join(sorted(entry["files"]))}]}
            for bom_ref, entry in sorted(grouped.items())]


def document(subject, components, dependencies, version):
    # The security contact's reference points to SECURITY.md, which says what happens to a report.
    subject["externalReferences"] = [{"type": "security-contact", "url": "mailto:" + security_contact(),
                                      "comment": "how to report a vulnerability, and what happens then: SECURITY.md"}]
    tool = {"type": "application", "group": NAME, "name": "bill_of_materials.py", "version": version,
            "purl": purl("generic", None, NAME, version)}
    bom = {"bomFormat": "CycloneDX", "specVersion": SPEC_VERSION, "version": 1,
           "metadata": {"component": subject, "lifecycles": [{"phase": "build"}], "manufacturer": manufacturer(),
                        "tools": {"components": [tool]}},
           "components": sorted(components, key=lambda component: component["bom-ref"]),
           "dependencies": sorted(({"ref": ref, "dependsOn": sorted(on)} for ref, on in dependencies.items()),
                                  key=lambda dependency: dependency["ref"])}
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        bom["metadata"]["timestamp"] = when.strftime("%Y-%m-%dT%H:%M:%SZ")
    # A version 5 UUID of the document without it: a rebuild gives the same number, other content another.
    bom["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, text(bom)))
    return bom


def text(bom):
    return json.dumps(bom, indent=2, sort_keys=True) + "\n"


def own_component(version, expression):
    """childcgi itself, the program or the sources it is built from, under the licence EXPRESSION."""
    return {"bom-ref": NAME, "type": "application", "name": NAME, "version": version,
            "purl": purl("generic", None, NAME, version), "licenses": [{"expression": expression}]}


def program(components_path, program_path, version):
    parts = linked_packages(components_path)
    expression = " AND ".join(sorted({own_licence()} | {part["licenses"][0]["expression"] for part in parts}))
    subject = own_component(version, expression) | {"hashes": [{"alg": "SHA-256", "content": sha256(program_path)}]}
    dependencies = {NAME: [part["bom-ref"] for part in parts]} | {part["bom-ref"]: [] for part in parts}
    return document(subject, parts, dependencies, version)


def artifact(artifact_path, version, program_bom=None):
    name = os.path.basename(artifact_path)
    if program_bom:
        with open(program_bom, encoding="utf-8") as f:
            inner = json.load(f)
        held = inner["metadata"]["component"]
        components = [held] + inner["components"]
        dependencies = {name: [held["bom-ref"]]} | {entry["ref"]: entry["dependsOn"] for entry in inner["dependencies"]}
    else:
        # A source package holds the program's sources, under their own licence.
        held = own_component(version, own_licence())
        components, dependencies = [held], {name: [NAME], NAME: []}
    expression = held["licenses"][0]["expression"]
    subject = {"bom-ref": name, "type": "file", "name": name, "version": version,
               "purl": artifact_purl(artifact_path, version), "licenses": [{"expression": expression}],
               "hashes": [{"alg": "SHA-256", "content": sha256(artifact_path)}]}
    return document(subject, components, dependencies, version)


def main(arguments):
    if len(arguments) == 4 and arguments[0] == "program":
        bom = program(*arguments[1:])
    elif len(arguments) in (3, 4) and arguments[0] == "artifact":
        bom = artifact(*arguments[1:])
    else:
        sys.exit("usage: bill_of_materials.py program COMPONENTS PROGRAM VERSION\n"
                 "       bill_of_materials.py artifact ARTIFACT VERSION [PROGRAM_BOM]")
    sys.stdout.write(text(bom))


if __name__ == "__main__":
    main(sys.argv[1:])
