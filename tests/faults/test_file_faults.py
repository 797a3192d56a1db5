# Fault tests of the real binary: its files unusable or named pipes, a read-only folder, no
# display, no GLX, an OpenGL too old, no more threads.
"""Every scenario starts the built program in a prepared working directory on a private Xvfb.

"Unwritable" needs a user for whom file modes hold: root writes anywhere, so when the suite runs
as root the program is started as the unprivileged user nobody; otherwise as the current user.
"""

import fcntl
import os
import shutil
import stat
import tempfile
import unittest

from expected import HELP_TEXT, canonical_config, log_line
from korvane_fixture import OVERLAY_WINDOW, TITLE, Korvane, KorvaneTestCase, bytes_difference, wait_until

FILES = ("config.txt", "help.txt", "error.log")
NOBODY = 65534  # uid and gid of nobody / nogroup on Debian

# What a working directory holds before a run: a user's settings (not in canonical form, so a
# rewrite shows), an outdated help file and the lines of an earlier run.
USER_CONFIG = b"fps_limit 60\r\nvsync 2\r\n"
USER_CONFIG_CANONICAL = canonical_config(fps_limit=60, vsync=2)
OLD_HELP = b"an outdated help file\n"
EARLIER_LOG = b"a line from an earlier run\n"
BEFORE = {"config.txt": USER_CONFIG, "help.txt": OLD_HELP, "error.log": EARLIER_LOG}
# What each file holds after a healthy run that could write it.
AFTER = {"config.txt": USER_CONFIG_CANONICAL, "help.txt": HELP_TEXT, "error.log": EARLIER_LOG}

# Libraries to preload into the program alone (not into the X server or this runner); the
# sanitizer build uses it to keep the OpenGL driver loaded until its leak check at exit.
PROGRAM_PRELOAD = os.environ.get("KORVANE_FAULTS_PRELOAD", "")

# The fixture's own capture of the program's standard output; not one of the program's files.
FIXTURE_FILES = {"stdio.log"}


# What snapshot gives for a named pipe (reading one would wait for a writer).
PIPE = "named pipe"


class PlainUserKorvane(Korvane):
    """A run as a user without root's right to write anywhere."""

    def start(self, display=True):
        drop = {}
        if os.geteuid() == 0:
            drop = dict(user=NOBODY, group=NOBODY, extra_groups=[])
        return super().start(display, **drop)


def snapshot(workdir):
    """name -> bytes of a file, a tuple of the entries of a folder, or PIPE for a named pipe, for
    the program's files."""
    out = {}
    for name in sorted(set(os.listdir(workdir)) - FIXTURE_FILES):
        path = os.path.join(workdir, name)
        if stat.S_ISFIFO(os.stat(path).st_mode):
            out[name] = PIPE
        elif os.path.isdir(path):
            out[name] = tuple(sorted(os.listdir(path)))
        else:
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def describe_entry(entry):
    """What a snapshot entry is, in words: a file and its size, a folder and its entries, a pipe."""
    if entry == PIPE:
        return "a named pipe"
    if isinstance(entry, tuple):
        return "a folder holding %r" % (entry,)
    return "a file of %d bytes" % len(entry)


class FaultTestCase(KorvaneTestCase):

    def setUp(self):
        super().setUp()
        # The program may run as nobody, who must reach its working directory.
        os.chmod(self.tmp, 0o755)

    def prepare(self, files, folders=(), file_mode=0o666, folder_mode=0o777):
        """A working directory with these files (name -> bytes) and folders (each holding one
        file "keep"), the files set to file_mode and the directory itself to folder_mode."""
        workdir = os.path.join(self.tmp, "run-%d" % len(self.runs))
        os.mkdir(workdir)
        for name, data in files.items():
            path = os.path.join(workdir, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, file_mode)
        for name in folders:
            os.mkdir(os.path.join(workdir, name))
            with open(os.path.join(workdir, name, "keep"), "wb") as f:
                f.write(b"kept\n")
        os.chmod(workdir, folder_mode)
        # Put write access back afterwards, so the scratch folder can be removed.
        self.addCleanup(os.chmod, workdir, 0o755)
        return workdir

    def start(self, workdir, plain_user=False, display=True, env=None, preload=None, launch=()):
        """preload: a library of the scenario's own to load into the program; launch: a command
        to start it through."""
        env = dict(env or {})
        libraries = [lib for lib in (preload, PROGRAM_PRELOAD) if lib]
        if libraries:
            env["LD_PRELOAD"] = " ".join(libraries)
        if preload and PROGRAM_PRELOAD:
            # The scenario's library comes first, so that the calls it stands in for reach it
            # before the sanitizer runtime, which answers some of them itself; the runtime then
            # has to be told not to insist on being first.
            options = os.environ.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (options + ":" if options else "") + "verify_asan_link_order=0"
        cls = PlainUserKorvane if plain_user else Korvane
        app = cls(self.screen, workdir, env)
        app.launch[:0] = launch
        self.addCleanup(app.stop)
        self.runs.append(app)
        return app.start(display=display)

    def assert_runs_normally(self, app):
        """The window appears, frames with the overlay line are drawn, the program keeps running
        and a close request ends it with status 0. A run that fails is stopped at once: the
        next run of a scenario table must not find its window, which bears the same title."""
        try:
            app.wait_for_window(shrink_to=OVERLAY_WINDOW)
            app.wait_until_viewable()
            self.wait_overlay(app, what="a frame with the overlay line")
            self.assert_keeps_running(app, 2)
            app.request_close()
            self.assertEqual(app.wait_exit(60), 0, "exit status after the close request")
        except AssertionError:
            app.stop()
            wait_until(lambda: all(name != TITLE for _, name, _ in app.top_level_windows()), 10,
                       what="the window of the stopped run to go")
            raise

    def assert_files(self, workdir, expected):
        """The program's files in workdir are exactly expected (as snapshot gives them); a failure
        names each file that differs and says how."""
        got = snapshot(workdir)
        problems = []
        for name in sorted(set(got) | set(expected)):
            if name not in got:
                problems.append("%s: missing; expected %s" % (name, describe_entry(expected[name])))
            elif name not in expected:
                problems.append("%s: not expected; found %s" % (name, describe_entry(got[name])))
            elif got[name] != expected[name]:
                if isinstance(got[name], bytes) and isinstance(expected[name], bytes):
                    problems.append("%s: %s" % (name, bytes_difference(got[name], expected[name])))
                else:
                    problems.append("%s: found %s; expected %s"
                                    % (name, describe_entry(got[name]), describe_entry(expected[name])))
        if problems:
            self.fail("the files in %s:\n  %s" % (workdir, "\n  ".join(problems)))


class FilesMessageTest(FaultTestCase):
    """A failed check of the files names each file that differs and shows where, in full."""

    def setUp(self):  # no server or program: the folder is made by hand
        self.tmp = tempfile.mkdtemp(prefix="files-message-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.runs = []

    def test_names_each_differing_file_and_the_first_difference(self):
        workdir = self.prepare({"config.txt": USER_CONFIG_CANONICAL[:-2] + b"3\n", "help.txt": HELP_TEXT},
                               folders=["error.log"])
        with self.assertRaises(AssertionError) as failure:
            self.assert_files(workdir, {"config.txt": USER_CONFIG_CANONICAL, "error.log": EARLIER_LOG})
        message = str(failure.exception)
        first = len(USER_CONFIG_CANONICAL) - 2
        self.assertIn("config.txt: %d bytes where %d were expected; they first differ at byte %d"
                      % (len(USER_CONFIG_CANONICAL), len(USER_CONFIG_CANONICAL), first), message)
        self.assertIn("error.log: found a folder holding ('keep',); expected a file of %d bytes" % len(EARLIER_LOG),
                      message)
        self.assertIn("help.txt: not expected; found a file of %d bytes" % len(HELP_TEXT), message)
        self.assertNotIn("chars]", message)


class FolderInPlaceTest(FaultTestCase):
    """A folder where the program expects one of its files: it cannot read or write that file,
    starts and runs all the same, leaves the folder alone and writes its other files as usual."""

    def check(self, folders):
        workdir = self.prepare({n: BEFORE[n] for n in FILES if n not in folders}, folders)
        self.assert_runs_normally(self.start(workdir))
        expected = {n: AFTER[n] for n in FILES if n not in folders}
        expected.update({n: ("keep",) for n in folders})
        self.assert_files(workdir, expected)

    def test_config_txt(self):
        self.check(["config.txt"])

    def test_help_txt(self):
        self.check(["help.txt"])

    def test_error_log(self):
        self.check(["error.log"])

    def test_all_three(self):
        self.check(list(FILES))


class NamedPipeInPlaceTest(FaultTestCase):
    """Named pipes with nobody at the other end where the program expects its files: opening one
    the usual way would wait for ever. The program starts at once with the defaults, runs, and
    leaves the pipes as they are."""

    def test_all_three(self):
        workdir = self.prepare({})
        for name in FILES:
            os.mkfifo(os.path.join(workdir, name), 0o666)
        self.assert_runs_normally(self.start(workdir))
        self.assert_files(workdir, {name: PIPE for name in FILES})


class UnwritableFileTest(FaultTestCase):
    """One of the program's files exists but may not be written (mode 0444, run as a plain user):
    start-up goes on, that file keeps its old contents and the others are written as usual."""

    def check(self, name):
        workdir = self.prepare(dict(BEFORE))
        os.chmod(os.path.join(workdir, name), 0o444)
        self.assert_runs_normally(self.start(workdir, plain_user=True))
        expected = dict(AFTER)
        expected[name] = BEFORE[name]
        self.assert_files(workdir, expected)

    def test_config_txt(self):
        self.check("config.txt")

    def test_help_txt(self):
        self.check("help.txt")

    def test_error_log(self):
        self.check("error.log")


class UnreadableSettingsTest(FaultTestCase):
    """A config.txt that may be written but not read (mode 0222, run as a plain user): its
    settings cannot be known, so the defaults stand and are written over it."""

    def test_config_txt(self):
        workdir = self.prepare(dict(BEFORE))
        path = os.path.join(workdir, "config.txt")
        os.chmod(path, 0o222)
        self.assert_runs_normally(self.start(workdir, plain_user=True))
        os.chmod(path, 0o644)
        expected = dict(AFTER)
        expected["config.txt"] = canonical_config()
        self.assert_files(workdir, expected)


class ReadOnlyFolderTest(FaultTestCase):
    """The working directory itself may not be written (mode 0555, run as a plain user)."""

    def test_empty_folder(self):
        # Nothing can be created: the defaults stand, diagnostics are discarded, and the program
        # runs as usual.
        workdir = self.prepare({}, folder_mode=0o555)
        self.assert_runs_normally(self.start(workdir, plain_user=True))
        self.assert_files(workdir, {})

    def test_existing_files(self):
        # Files that may not be written keep their contents; files that may be written are
        # rewritten in place, which needs no right to the folder.
        for mode, expected in ((0o444, BEFORE), (0o666, AFTER)):
            with self.subTest(file_mode=oct(mode)):
                workdir = self.prepare(dict(BEFORE), file_mode=mode, folder_mode=0o555)
                self.assert_runs_normally(self.start(workdir, plain_user=True))
                self.assert_files(workdir, expected)

    def test_no_display(self):
        # Start-up fails as it must without a display, with nowhere to write why: status 1, no
        # crash, nothing created.
        workdir = self.prepare({}, folder_mode=0o555)
        app = self.start(workdir, plain_user=True, display=False)
        self.assertEqual(app.wait_exit(60), 1, "exit status")
        self.assert_files(workdir, {})


class NoGlxTest(FaultTestCase):
    """An X server without its GLX extension: the window library starts, the window cannot be
    created. The library's report comes first, then one fixed line, and the status is 1."""

    xvfb_args = ("-extension", "GLX")

    def test_window_creation_fails(self):
        workdir = self.prepare(dict(BEFORE))
        app = self.start(workdir)
        self.assertEqual(app.wait_exit(60), 1, "exit status")
        log = app.read_bytes("error.log")
        self.assertTrue(log.startswith(EARLIER_LOG), "earlier lines kept: %r" % log)
        lines = log[len(EARLIER_LOG):].decode("utf-8", "replace").splitlines()
        self.assertGreaterEqual(len(lines), 2, "the library's report and the fixed line: %r" % lines)
        self.assertEqual(lines[-1], "Window initialization failed!")
        for line in lines[:-1]:
            self.assertTrue(line.startswith("GLFW Error: "), "unexpected line %r" % line)
        self.assertFileBytes(app, "config.txt", USER_CONFIG_CANONICAL)
        self.assertFileBytes(app, "help.txt", HELP_TEXT)

    def test_window_creation_fails_with_log_unusable(self):
        # The same failure with "error.log" a folder: nowhere to report, still a clean status 1.
        workdir = self.prepare({"config.txt": USER_CONFIG}, folders=["error.log"])
        app = self.start(workdir)
        self.assertEqual(app.wait_exit(60), 1, "exit status")
        self.assert_files(workdir, {"config.txt": USER_CONFIG_CANONICAL, "help.txt": HELP_TEXT,
                                    "error.log": ("keep",)})


class OldOpenGlTest(FaultTestCase):
    """A driver whose context is older than OpenGL 2.0 (Mesa made to report that version): the
    renderer cannot run on it, so start-up stops with a line naming the version found, then its
    fixed line and status 1, where the
    entry-point loader would otherwise abort at the first shader call. OpenGL 2.0 and 2.1 are
    enough to run and draw."""

    def run_at(self, version):
        workdir = self.prepare(dict(BEFORE))
        return self.start(workdir, env={"MESA_GL_VERSION_OVERRIDE": version})

    def test_older_than_2_0_fails_cleanly(self):
        for version in ("1.4", "1.5"):
            with self.subTest(version=version):
                app = self.run_at(version)
                self.assertEqual(app.wait_exit(60), 1, "exit status")
                # The version found, then the fixed line, last.
                version_line = log_line("gl_version", version) + "\n"
                self.assertFileBytes(app, "error.log",
                                     EARLIER_LOG + version_line.encode() + b"Graphics initialization failed!\n")
                self.assertFileBytes(app, "config.txt", USER_CONFIG_CANONICAL)
                self.assertFileBytes(app, "help.txt", HELP_TEXT)

    def test_2_0_and_2_1_run(self):
        for version in ("2.0", "2.1"):
            with self.subTest(version=version):
                app = self.run_at(version)
                self.assert_runs_normally(app)
                self.assertFileBytes(app, "error.log", EARLIER_LOG)


class ThreadLimitTest(FaultTestCase):
    """The system refuses one of the worker threads (a preloaded library makes the program's Nth
    thread start fail with EAGAIN): the workers already started are sent home, start-up stops with
    its fixed line and status 1, and the settings and help files are written as usual."""

    def test_worker_refused(self):
        lib = os.environ.get("KORVANE_FAULTS_FAIL_THREAD_LIB", "")
        self.assertTrue(lib and os.path.isfile(lib),
                        "library not found: %r (KORVANE_FAULTS_FAIL_THREAD_LIB)" % lib)
        config = b"num_threads 4\n"
        # The pool of 4 starts 3 workers: refuse the first, and the last after two have started.
        for refused in (1, 3):
            with self.subTest(refused=refused):
                workdir = self.prepare({"config.txt": config, "error.log": EARLIER_LOG})
                app = self.start(workdir, preload=lib,
                                 env={"KORVANE_FAIL_THREAD_START": str(refused)})
                self.assertEqual(app.wait_exit(60), 1, "exit status")
                self.assertFileBytes(app, "error.log", EARLIER_LOG + b"Threads initialization failed!\n")
                self.assertFileBytes(app, "config.txt", canonical_config(num_threads=4))
                self.assertFileBytes(app, "help.txt", HELP_TEXT)
        # Past the last worker nothing is refused: the same set-up starts and runs.
        workdir = self.prepare({"config.txt": config})
        app = self.start(workdir, preload=lib, env={"KORVANE_FAIL_THREAD_START": "4"})
        self.assert_runs_normally(app)



class ConcurrentStartTest(FaultTestCase):
    """Copies of the program started at the same moment in one folder, as a double-click and a
    launcher may: however their reads and rewrites of config.txt interleave, the folder ends with
    the settings it had, in canonical form, and the whole help text. Without a display each copy
    stops right after its files, so the copies overlap where they touch them."""

    COPIES = 12
    TRIALS = 10
    # The folder's settings: 400 KB of comment lines, the settings last, so that reading the file
    # lasts long enough for another copy's rewrite to fall inside it. Locked shared instead of
    # exclusive, 12 copies started together then lost the settings in 32 of 42 trials, unlocked
    # in 30 of 36 (in 22 runs of a test, each failed at its first or second trial); with the few
    # bytes of USER_CONFIG alone the race is too short to be seen.
    COMMENT = b"# a comment line, passed over by the settings reader\n"
    LONG_CONFIG = COMMENT * (400000 // len(COMMENT)) + USER_CONFIG

    def run_copies(self, workdir):
        """Starts the copies at one moment: each is started through flock(1), which waits for a
        shared lock on a gate file that this test holds until every copy waits there. Started
        one after another they would come several milliseconds apart, about as long as one of
        them takes with the file."""
        gate = os.path.join(self.tmp, "start-gate")
        with open(gate, "wb") as held:
            os.chmod(gate, 0o644)
            fcntl.flock(held, fcntl.LOCK_EX)
            apps = [self.start(workdir, display=False, launch=["flock", "--shared", gate])
                    for _ in range(self.COPIES)]
            pids = {app.proc.pid for app in apps}
            waiting = []

            def all_waiting():
                ended = [app.proc.returncode for app in apps if not app.alive()]
                if ended:
                    raise AssertionError("%d copies ended before the start gate opened, with statuses %r"
                                         % (len(ended), ended))
                with open("/proc/locks") as f:
                    waiting[:] = [int(line.split()[5]) for line in f if " -> FLOCK " in line]
                return pids <= set(waiting)
            wait_until(all_waiting, 30, interval=0.005, what=lambda: "the %d copies to wait at the start gate "
                       "(waiting: %d)" % (self.COPIES, len(pids & set(waiting))))
        statuses = [app.wait_exit(60) for app in apps]
        self.assertEqual(statuses, [1] * self.COPIES, "exit statuses without a display")

    def check(self, link):
        """link: config.txt is a symbolic link to a file in a folder beside it, which must stay a
        link and have the file it points to rewritten."""
        for trial in range(self.TRIALS):
            workdir = self.prepare({"help.txt": OLD_HELP})
            config_path = os.path.join(workdir, "config.txt")
            settings = config_path
            if link:
                os.mkdir(os.path.join(workdir, "settings"))
                settings = os.path.join(workdir, "settings", "korvane.conf")
                os.symlink(os.path.join("settings", "korvane.conf"), config_path)
            with open(settings, "wb") as f:
                f.write(self.LONG_CONFIG)
            self.run_copies(workdir)
            self.assertEqual(os.path.islink(config_path), link, "config.txt is a symbolic link")
            with open(settings, "rb") as f:
                config = f.read()
            with open(os.path.join(workdir, "help.txt"), "rb") as f:
                help_text = f.read()
            if config != USER_CONFIG_CANONICAL or help_text != HELP_TEXT:
                # One loss is the fault: no later trial can make it good.
                self.fail("%d copies started at once on a config.txt of %d bytes lost what the folder "
                          "held in trial %d of %d: config.txt %d bytes, starting %r; help.txt %d bytes"
                          % (self.COPIES, len(self.LONG_CONFIG), trial + 1, self.TRIALS, len(config),
                             config[:120], len(help_text)))

    def test_plain_file(self):
        self.check(link=False)

    def test_symbolic_link(self):
        self.check(link=True)


if __name__ == "__main__":
    unittest.main()
