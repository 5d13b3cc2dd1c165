#!/usr/bin/env python3
"""The docs' lists and tables held against what they describe: the architectures against
tools/architectures.tsv, the test families and labels against ctest's, the presets against
CMakePresets.json, the links against the files and headings they name, the manual against man's
warnings and the program's own page, the cost per request against bench/'s recorded run.

CHILDCGI_TESTS_TREE is the tests' build tree (for ctest --print-labels), CHILDCGI_PROGRAM the program
the manual's example runs.
"""
import ast
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import architectures
from source_tree import SOURCE


def read(path):
    with open(os.path.join(SOURCE, path)) as f:
        return f.read()


def section(text, heading):
    """The text under the Markdown heading HEADING (any level), up to the next heading."""
    return re.search(rf"^#+ {re.escape(heading)}\n(.*?)(?=^#|\Z)", text, re.S | re.M).group(1)


def table_rows(text):
    """The cells of each row of the Markdown tables in TEXT, the header and rule rows left out."""
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in text.splitlines() if line.startswith("|")]
    return [row for row in rows if not all(re.fullmatch(r":?-+:?", cell) for cell in row)][1:]


def names(text):
    """The words of TEXT in backquotes."""
    return re.findall(r"`([^`]+)`", text)


def listed(text):
    """The items of an English list, "a, b, c and d" or "a, b or c"."""
    return [item.strip() for item in re.split(r",|\band\b|\bor\b", text) if item.strip()]


def markdown_documents():
    """Every Markdown document of the sources, as a path from their top, builds' output left out."""
    found = []
    for folder, folders, files in os.walk(SOURCE):
        folders[:] = sorted(name for name in folders if name not in ("build", "dist", ".git", "node_modules"))
        found += [os.path.relpath(os.path.join(folder, name), SOURCE) for name in sorted(files) if name.endswith(".md")]
    return found


DOCS = markdown_documents()
TABLE = architectures.table()


class architectures_test(unittest.TestCase):
    def test_the_readme_s_tarballs_are_the_table_s_architectures_by_both_names(self):
        rows = table_rows(section(read("README.md"), "Any other Linux"))
        tarballs = {re.fullmatch(r"`childcgi-VERSION-linux-(\S+)\.tar\.gz`", row[0]).group(1): row[1].split()[0]
                    for row in rows}
        self.assertEqual(tarballs, {facts["name"]: debian for debian, facts in TABLE.items()})

    def test_the_readme_s_uname_list_is_every_tarball_named_as_uname_names_it(self):
        text = section(read("README.md"), "Any other Linux")
        same = [re.search(r"linux-(\S+)\.tar", row[0]).group(1) for row in table_rows(text)
                if re.search(r"linux-(\S+)\.tar", row[0]).group(1) == row[2]]
        self.assertEqual(listed(re.search(r"On ([\w, ]+):\n\n```", text).group(1)), same)

    def test_the_rpm_lists_are_the_table_s_rpm_architectures(self):
        rpms = [facts["name"] for facts in TABLE.values() if facts["rpm"]]
        readme = re.search(r"childcgi-VERSION-1\.\$\(uname -m\)\.rpm +# (.*)", read("README.md")).group(1)
        releasing = re.search(r"`dist/childcgi-VERSION-1\.ARCH\.rpm` for ([\w, ]+) \(", read("docs/releasing.md"))
        for where, text in (("README.md", readme), ("docs/releasing.md", releasing.group(1))):
            with self.subTest(where):
                self.assertEqual(listed(text), rpms)

    def test_the_table_of_releases_names_every_architecture_and_no_other(self):
        named = set()
        for row in table_rows(section(read("CONTRIBUTING.md"), "Architectures")):
            # unstable's: "what its archive has; on DATE a, b, c (why not d)".
            release = re.sub(r"^on \d{4}-\d\d-\d\d ", "", re.sub(r" \(.*", "", row[1]).split("; ")[-1])
            named |= set(listed(release))
        self.assertEqual(named, set(TABLE) - {"amd64"})


def ctest(*arguments):
    return subprocess.run(["ctest", "--test-dir", os.environ["CHILDCGI_TESTS_TREE"], *arguments], check=True,
                          capture_output=True, text=True).stdout


def registered():
    """Each test ctest has: {name: (command, {property: value})}."""
    return {test["name"]: (test.get("command", []), {item["name"]: item["value"] for item in test.get("properties", [])})
            for test in json.loads(ctest("--show-only=json-v1"))["tests"]}


class ctest_test(unittest.TestCase):
    """tests/README.md's tables of families and needs, and what the docs say of the tests' names and
    files, against what ctest has."""

    @classmethod
    def setUpClass(cls):
        cls.ctest = set(re.findall(r"^  (\S+)$", ctest("--print-labels"), re.M))
        cls.text = read("tests/README.md")
        cls.needs = {names(row[0])[0] for row in table_rows(re.search(r"^\| need label .*?\n\n", cls.text, re.S | re.M).group(0))}
        cls.families = {}
        for row in table_rows(re.search(r"^\| family \(label\) .*?\n\n", cls.text, re.S | re.M).group(0)):
            cls.families[tuple(names(row[0]))] = row

    def test_every_label_ctest_has_is_named(self):
        named = self.needs | {"quick"} | {label for labels in self.families for label in labels}
        # Each other architecture's row names two for all: every architecture of the table is one.
        self.assertEqual(self.ctest - named - set(TABLE), set())

    def test_every_family_and_need_named_is_ctest_s(self):
        # The fuzzers are registered in the asan tree alone, as their row says.
        named = self.needs | {label for labels in self.families for label in labels if label != "fuzz"}
        other_architectures = {label for label in named if label in TABLE}
        self.assertEqual(named - other_architectures - self.ctest, set())

    def test_the_to_add_table_names_the_tests_as_ctest_names_them(self):
        # A test's name starts with a label of its own: its family's (FAMILY.NAME), or for a case of a
        # GoogleTest program registered by childcgi_test, its suite's (SUITE.CASE, the filter it runs by),
        # which is quick.
        forms = set()
        for name, (command, properties) in registered().items():
            labels = properties["LABELS"]
            self.assertIn(name.split(".")[0], labels, name)
            if f"--gtest_filter={name}" in command:
                forms.add("SUITE.CASE")
                self.assertIn("quick", labels, name)
            else:
                forms.add("FAMILY.NAME")
        row = next(row for row in table_rows(section(read("CONTRIBUTING.md"), "To add")) if row[0] == "a test family")
        self.assertEqual({name for name in names(row[2]) if re.fullmatch(r"[A-Z]+\.[A-Z.*]+", name)}, forms)

    def test_the_screenshot_is_named_where_the_browser_test_writes_it(self):
        _, properties = registered()["browser.chromium"]
        results = next(item.split("=", 1)[1] for item in properties["ENVIRONMENT"] if item.startswith("CHILDCGI_RESULTS="))
        with open(os.path.join(os.environ["CHILDCGI_TESTS_TREE"], "CMakeCache.txt")) as f:
            built_from = re.search(r"^childcgi_SOURCE_DIR:STATIC=(.*)$", f.read(), re.M).group(1)
        expected = os.path.join(os.path.relpath(results, built_from), "page.png")
        for doc in DOCS:
            for named in re.findall(r"`([^`]*test-results/page\.png)`", read(doc)):
                with self.subTest(doc):
                    self.assertEqual(named, expected)

    def test_each_family_s_registration_file_is_there(self):
        for labels, row in self.families.items():
            for name in names(row[1]):
                with self.subTest(name):
                    self.assertTrue(os.path.isfile(os.path.join(SOURCE, "tests", name)), row)


class servers_test(unittest.TestCase):
    def test_the_to_add_table_s_web_server_row_names_each_table_of_the_package_s_servers(self):
        # Each table of the package tests with a row for every server the package sets up.
        packages = set(subprocess.run([sys.executable, os.path.join(SOURCE, "tests/harness/server_table.py"),
                                       "configured-packages"], check=True, capture_output=True, text=True).stdout.split())
        row = next(row for row in table_rows(section(read("CONTRIBUTING.md"), "To add")) if row[0] == "a web server")
        for script in ("install_orders_test.py", "far_client_test.py"):
            tree = ast.parse(read(os.path.join("tests/package", script)))
            for node in tree.body:
                if isinstance(node, ast.Assign) and isinstance(node.value, ast.Dict) and \
                        {ast.literal_eval(key) for key in node.value.keys if key is not None} == packages:
                    with self.subTest(f"{script}: {node.targets[0].id}"):
                        self.assertRegex(row[1], rf"`tests/package/{re.escape(script)}`[^|]*?`{node.targets[0].id}`")


class presets_test(unittest.TestCase):
    def test_the_presets_named_are_cmake_presets_json_s(self):
        presets = json.loads(read("CMakePresets.json"))
        visible = {kind: {preset["name"] for preset in presets[kind + "Presets"] if not preset.get("hidden")}
                   for kind in ("configure", "build", "test")}
        commands = {"cmake --preset": "configure", "cmake --build --preset": "build", "ctest --preset": "test"}
        for doc in DOCS:
            text = read(doc)
            for command, kind in commands.items():
                for name in re.findall(rf"{re.escape(command)} (\w+)", text):
                    with self.subTest(doc=doc, command=command, name=name):
                        self.assertIn(name, visible[kind])
        layout = re.search(r"the presets for each build\s+\(([^)]*)\) and each test run\s+\(([^)]*)\)",
                           read("CONTRIBUTING.md"))
        self.assertEqual(set(names(layout.group(1))), visible["configure"])
        self.assertEqual(set(names(layout.group(2))), visible["test"])

    def test_no_doc_says_how_long_the_quick_preset_takes(self):
        # Nothing measures it, and a figure nothing measures goes stale unseen.
        for doc in DOCS:
            with self.subTest(doc):
                claim = re.search(r"(?i)preset quick[^\n]*\bin (a few )?(seconds|minutes)\b", read(doc))
                self.assertIsNone(claim and claim.group(0))


def anchor(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[`*_]", "", heading.strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


class links_test(unittest.TestCase):
    def test_every_relative_link_and_anchor_resolves(self):
        for doc in DOCS:
            text = re.sub(r"^```.*?^```", "", read(doc), flags=re.S | re.M)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(doc=doc, link=target):
                    path, _, fragment = target.partition("#")
                    full = os.path.normpath(os.path.join(SOURCE, os.path.dirname(doc), path)) if path else os.path.join(SOURCE, doc)
                    self.assertTrue(os.path.exists(full), full)
                    if fragment:
                        with open(full) as f:
                            headings = re.findall(r"^#+ (.*)$", re.sub(r"^```.*?^```", "", f.read(), flags=re.S | re.M), re.M)
                        self.assertIn(fragment, [anchor(heading) for heading in headings])


# What tells each layout's page apart: the files it must name, and those of the other layout.
LAYOUTS = {"debian": (["/usr/lib/cgi-bin/childcgi", "/etc/apache2/conf-available/childcgi.conf",
                       "/etc/lighttpd/conf-available/20-childcgi.conf"],
                      ["/var/www/cgi-bin", "/etc/httpd/conf.d/childcgi.conf"]),
           "rpm": (["/var/www/cgi-bin/childcgi", "/etc/httpd/conf.d/childcgi.conf"],
                   ["/etc/apache2/conf-available/childcgi.conf", "/var/lib/childcgi"])}


class manual_test(unittest.TestCase):
    def page(self, layout):
        result = subprocess.run([os.path.join(SOURCE, "cmake/manual.sh"), layout, "1.0", "2027-01-01"],
                                input=read("docs/childcgi.8.md"), capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_each_layout_s_page_is_silent_under_man_s_warnings(self):
        for layout in LAYOUTS:
            with self.subTest(layout), tempfile.NamedTemporaryFile("w", suffix=".8") as page:
                page.write(self.page(layout))
                page.flush()
                result = subprocess.run(["man", "--warnings", "-l", page.name], capture_output=True, text=True,
                                        env=dict(os.environ, LC_ALL="C", MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
                print(f"{layout}: man --warnings, status {result.returncode}, {len(result.stdout.splitlines())} lines")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertRegex(result.stdout, r"SEE ALSO\n.*\n\n +/usr/share/doc/childcgi/")

    def test_each_layout_s_page_names_its_own_files_and_not_the_other_s(self):
        for layout, (own, other) in LAYOUTS.items():
            with self.subTest(layout):
                page = self.page(layout).replace("\\-", "-")
                for path in own:
                    self.assertIn(path, page)
                for path in other:
                    self.assertNotIn(path, page)

    def test_the_example_from_a_shell_writes_the_page_the_manual_shows(self):
        text = section(read("docs/childcgi.8.md"), "From a shell")
        command = re.search(r"```\ncd \S+\n(env .*?)\n```", text, re.S).group(1).replace("\\\n", " ")
        shown = re.search(r"writes, with CR LF line ends:\n\n```\n(.*?)```", text, re.S).group(1)
        with tempfile.TemporaryDirectory() as folder:
            os.symlink(os.environ["CHILDCGI_PROGRAM"], os.path.join(folder, "childcgi"))
            page = subprocess.run(["sh", "-c", command], cwd=folder, capture_output=True, check=True).stdout
        self.assertEqual(page.decode().replace("\r\n", "\n").replace("\r", ""), shown)


class costs_test(unittest.TestCase):
    def test_the_readme_s_cost_per_request_quotes_bench_s_recorded_run(self):
        bench = read("bench/README.md")
        spawn = {row[0]: row for row in table_rows(re.search(r"^\| program \| pipe, median .*?\n\n", bench, re.S | re.M).group(0))}
        sizes = {row[0]: row for row in table_rows(re.search(r"^\| program \| RSS at exit .*?\n\n", bench, re.S | re.M).group(0))}

        def ratios(program):
            """The two × floor medians (a pipe, /dev/null), least first, as the README writes them."""
            return sorted(float(spawn[program][column].split()[0]) for column in (2, 4))

        expected = {
            "system calls": sizes["childcgi"][4],
            "instructions": sizes["childcgi"][7] + "×",
            "KiB": sizes["childcgi"][1],
            "spawn": f"{float(spawn['childcgi'][2].split()[0]):.2f}×",
            "static glibc": "{:.2f} to {:.2f}×".format(*ratios("childcgi on static glibc")),
            "dynamic": "{:.2f} to {:.2f}×".format(*ratios("C stdio, dynamic")),
            "Perl": "{:.2f} to {:.2f}×".format(*ratios("Perl CGI")),
            "bash": "{:.2f} to {:.2f}×".format(*ratios("bash CGI")),
        }
        text = " ".join(section(read("README.md"), "Cost per request").split())
        quoted = {
            "system calls": re.search(r"makes (\S+) system calls", text).group(1),
            "instructions": re.search(r"runs (\S+) the instructions", text).group(1),
            "KiB": re.search(r"holds (\S+) KiB", text).group(1),
            "spawn": re.search(r"costs (\S+) the floor's spawn", text).group(1),
            "static glibc": re.search(r"static glibc cost ([\d.]+ to [\d.]+×)", text).group(1),
            "dynamic": re.search(r"dynamic C program ([\d.]+ to [\d.]+×)", text).group(1),
            "Perl": re.search(r"Perl ([\d.]+ to [\d.]+×)", text).group(1),
            "bash": re.search(r"bash ([\d.]+ to [\d.]+×)", text).group(1),
        }
        print("\n".join(f"{name}: README {quoted[name]}, bench {expected[name]}" for name in expected))
        self.assertEqual(quoted, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
