# The Windows release as a Windows user receives it: korvane.exe's resources and the zip's files.
"""korvane.exe carries its icon at the sizes Windows shows, its version information and its
application manifest, and no debug sections (they are in korvane.debug beside it); the release
zip that scripts/build-windows.sh makes holds the program, README.txt, LICENSE.txt and the
licences, every text with CR LF line ends. Read with MinGW's objdump and icoutils on the build
machine; nothing here runs under Wine.
"""
import os
import re
import subprocess
import tempfile
import unittest
import zipfile

BINARY = os.environ.get("KORVANE_E2E_BINARY", "")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
OBJDUMP = "x86_64-w64-mingw32-objdump"
# The resource types of wrestool's listing.
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(korvane VERSION ([0-9.]+)", f.read(), re.M).group(1)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, timeout=60).stdout


def resource(kind, name=None):
    args = ["wrestool", "-x", "--raw", "--type=%d" % kind] + (["--name=%s" % name] if name else [])
    return run(*args, BINARY)


def readme_settings():
    """(key, default, range) of each row of README.md's settings table."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Settings\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `(\w+)` \| (\d+) \| (\d+\.\.\d+) \|", section, re.M)


class ExecutableTest(unittest.TestCase):
    def setUp(self):
        if not BINARY or not os.path.isfile(BINARY):
            self.fail("korvane.exe not found: %r" % BINARY)

    def test_resources(self):
        self.assertIn(b"Resource Directory [.rsrc]", run(OBJDUMP, "-p", BINARY))
        listing = run("wrestool", "-l", BINARY).decode()
        # One icon group, named as the window library looks it up for its windows.
        self.assertRegex(listing, r"--type=%d --name='GLFW_ICON'" % RT_GROUP_ICON)
        with tempfile.TemporaryDirectory() as tmp:
            icon = os.path.join(tmp, "korvane.ico")
            with open(icon, "wb") as f:
                f.write(run("wrestool", "-x", "--type=%d" % RT_GROUP_ICON, BINARY))
            sizes = sorted(int(w) for w in re.findall(r"--width=(\d+)", run("icotool", "-l", icon).decode()))
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 256], "icon sizes")

        # VS_VERSION_INFO is UTF-16: each string value follows its key.
        version = resource(RT_VERSION).decode("utf-16-le", errors="replace")
        for key, value in (("ProductName", "Korvane"), ("ProductVersion", project_version()),
                           ("FileVersion", project_version()), ("OriginalFilename", "korvane.exe")):
            self.assertRegex(version, re.escape(key) + r"\x00+" + re.escape(value) + r"\x00", key)
        self.assertRegex(version, r"LegalCopyright\x00+Copyright \(c\) \d{4} ")

        manifest = resource(RT_MANIFEST, 1).decode("utf-8")
        self.assertIn('version="%s.0"' % project_version(), manifest)
        self.assertIn('<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>', manifest, "Windows 10")
        self.assertIn(">PerMonitorV2, PerMonitor</dpiAwareness>", manifest)
        self.assertIn('level="asInvoker"', manifest)

    def test_stripped_with_symbols_beside(self):
        sections = run(OBJDUMP, "-h", BINARY).decode()
        self.assertNotIn(".debug_", sections, "debug sections in korvane.exe")
        self.assertIn(".gnu_debuglink", sections)
        symbols = os.path.join(os.path.dirname(BINARY), "korvane.debug")
        self.assertIn(".debug_info", run(OBJDUMP, "-h", symbols).decode())


class ZipTest(unittest.TestCase):
    def setUp(self):
        name = "korvane-%s-windows-x86_64" % project_version()
        self.path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(BINARY))), name + ".zip")
        if not os.path.isfile(self.path):
            self.fail("no release zip at %s: scripts/build-windows.sh makes it" % self.path)
        self.zip = zipfile.ZipFile(self.path)
        self.addCleanup(self.zip.close)
        self.prefix = name + "/"

    def text(self, name):
        return self.zip.read(self.prefix + name)

    def test_files_and_line_ends(self):
        files = sorted(n[len(self.prefix):] for n in self.zip.namelist() if not n.endswith("/"))
        texts = ["LICENSE.txt", "README.txt"] + ["licenses/%s.txt" % n for n in
                                                 ("GLFW", "gcc-runtime", "libepoxy", "mingw-w64", "stb")]
        self.assertEqual(files, sorted(["korvane.exe"] + texts))
        with open(BINARY, "rb") as f:
            self.assertEqual(self.text("korvane.exe"), f.read(), "the zip's korvane.exe is the one built")
        for name in texts:
            data = self.text(name)
            self.assertGreater(data.count(b"\r\n"), 10, name)
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "%s: a line feed without its CR" % name)
            self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), "%s: a CR without its line feed" % name)
            # A licence the text refers to stands in the zip, not in a Debian system's folder.
            self.assertNotIn(b"/usr/share/common-licenses", data, name)

    def test_readme_for_windows_readers(self):
        readme = self.text("README.txt").decode("ascii")
        self.assertIn("Version %s" % project_version(), readme)
        self.assertIn("korvane.exe", readme)
        self.assertIn("Program Files", readme)
        settings = readme_settings()
        self.assertTrue(settings, "rows of README.md's settings table")
        for key, default, bounds in settings:
            self.assertRegex(readme, r"\r\n  %s +%s +%s " % (key, default, re.escape(bounds)),
                             "the setting %s in README.txt as in README.md" % key)

    def test_licences_referred_to_follow(self):
        text = self.text("licenses/mingw-w64.txt").decode("utf-8")
        referred = re.findall(r'section "([^"]+)" at the end of this file', text)
        self.assertTrue(referred, "licences that mingw-w64.txt refers to")
        for name in set(referred):
            with open(os.path.join("/usr/share/common-licenses", name), "rb") as f:
                licence = f.read().replace(b"\n", b"\r\n").decode("utf-8")
            self.assertIn("\r\n%s\r\n%s\r\n\r\n%s" % (name, "=" * len(name), licence), text, name)

    def test_gcc_runtime_notice_names_the_compiler_used(self):
        package = "gcc-mingw-w64-x86-64-posix"
        version = run("dpkg-query", "-W", "-f=${Version}", package).decode()
        notice = self.text("licenses/gcc-runtime.txt").decode("utf-8")
        self.assertIn("GCC %s " % version.split("-")[0], notice)
        self.assertIn("%s, version %s." % (package, version), notice)
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION\r\n\r\nVersion 3.1, 31 March 2009", notice)
        self.assertIn("requirements of the license of GCC.", notice)
        self.assertIn("GNU GENERAL PUBLIC LICENSE\r\n                       Version 3, 29 June 2007", notice)
        self.assertIn("END OF TERMS AND CONDITIONS", notice)


if __name__ == "__main__":
    unittest.main()
