#!/usr/bin/env python3
"""A CycloneDX bill of materials, so that scanners see what the static program holds: musl, gcc's
runtime, the mingw-w64 runtime. Two kinds, since a package cannot carry its own hash:
  bill_of_materials.py program COMPONENTS PROGRAM VERSION   the program and what its link took, the
                  packages as `link_notices.sh components MAP` lists them in the file COMPONENTS
  bill_of_materials.py artifact ARTIFACT VERSION [PROGRAM_BOM]   a file of the release: its own hash,
                  and the program and its parts as PROGRAM_BOM says (a source package has none)
The document goes to standard output. It is dated SOURCE_DATE_EPOCH (undated without it), and its
serial number is made from what it says, so the same inputs give the same bytes.
"""
import datetime
import fnmatch
import hashlib
import json
import os
import sys
import urllib.parse
import uuid

# The licence of each Debian source package a link may take code from, by its name (a pattern, for
# gcc's versions), as an SPDX expression. The copyright files, which the notices quote whole, say it
# at length; not all are machine-readable. A package missing here stops the build.
LICENCES = {
    "childcgi": "MIT",
    "musl": "MIT",
    "gcc-[0-9]*": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    # The runtime's own code is under the Zope Public License; its start-up code is in the public domain.
    "mingw-w64": "ZPL-2.1 AND LicenseRef-public-domain",
}
SPEC_VERSION = "1.6"
NAME = "childcgi"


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
            purl = (f"pkg:deb/debian/{source}@{urllib.parse.quote(source_version, safe='+')}"
                    f"?arch={architecture}")
            entry = grouped.setdefault(purl, {"source": source, "version": source_version,
                                              "packages": set(), "files": set()})
            entry["packages"].add(f"{package} {version}")
            entry["files"].update(files.split())
    if not grouped:
        sys.exit(f"bill_of_materials.py: {path} names no package")
    return [{"bom-ref": purl, "type": "library", "name": entry["source"], "version": entry["version"],
             "purl": purl, "licenses": [{"expression": licence(entry["source"])}],
             "properties": [{"name": "childcgi:debian_packages", "value": ", ".join(sorted(entry["packages"]))},
                            {"name": "childcgi:linked_files", "value": " ".join(sorted(entry["files"]))}]}
            for purl, entry in sorted(grouped.items())]


def document(subject, components, dependencies):
    bom = {"bomFormat": "CycloneDX", "specVersion": SPEC_VERSION, "version": 1,
           "metadata": {"component": subject, "lifecycles": [{"phase": "build"}]},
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


def program(components_path, program_path, version):
    parts = linked_packages(components_path)
    expression = " AND ".join(sorted({licence(NAME)} | {part["licenses"][0]["expression"] for part in parts}))
    subject = {"bom-ref": NAME, "type": "application", "name": NAME, "version": version,
               "licenses": [{"expression": expression}],
               "hashes": [{"alg": "SHA-256", "content": sha256(program_path)}]}
    dependencies = {NAME: [part["bom-ref"] for part in parts]} | {part["bom-ref"]: [] for part in parts}
    return document(subject, parts, dependencies)


def artifact(artifact_path, version, program_bom=None):
    name = os.path.basename(artifact_path)
    components, dependencies, expression = [], {name: []}, licence(NAME)
    if program_bom:
        with open(program_bom, encoding="utf-8") as f:
            inner = json.load(f)
        held = inner["metadata"]["component"]
        components = [held] + inner["components"]
        dependencies = {name: [held["bom-ref"]]} | {entry["ref"]: entry["dependsOn"] for entry in inner["dependencies"]}
        expression = held["licenses"][0]["expression"]
    subject = {"bom-ref": name, "type": "file", "name": name, "version": version,
               "licenses": [{"expression": expression}],
               "hashes": [{"alg": "SHA-256", "content": sha256(artifact_path)}]}
    return document(subject, components, dependencies)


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
