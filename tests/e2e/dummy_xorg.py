# End-to-end: a private Xorg server with the dummy video driver, whose RandR outputs make several monitors.
"""Xvfb has one RandR output, so it cannot show a second monitor. Xorg with Debian's dummy video
driver (xserver-xorg-video-dummy) has sixteen, DUMMY0 to DUMMY15: DUMMY0 is on at start, the
others are off until xrandr gives them a mode, and xrandr can then move them, turn them off and
make any of them the primary, as a user's display settings do with real monitors.

How the server is started, without root and without touching the machine's own X set-up:
- an xorg.conf written into the test's temporary folder: the dummy driver, no input devices
  (the input is XTest's), sync ranges wide enough for the 1280 x 1024 mode, and an empty folder
  in place of /etc/X11/xorg.conf.d, so that the machine's own settings are not read;
- Xorg itself (/usr/lib/xorg/Xorg, not the set-uid wrapper) with -displayfd, so the server picks
  a free display number itself and says which; -nolisten tcp, -noreset, -novtswitch and -sharevts
  (it takes no virtual terminal), its log in the temporary folder;
- an authority file with a fresh cookie, handed to the server with -auth and to every client
  through XAUTHORITY, as xvfb-run does for Xvfb.
It is a korvane_fixture.VirtualScreen started another way (name, auth, conn, env() and stop() as
there), so the fixture's programs, window manager and input work on it unchanged.
"""

import os
import re
import select
import signal
import subprocess
import tempfile
import time

import korvane_fixture
from korvane_fixture import scaled

XORG = "/usr/lib/xorg/Xorg"
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"

XORG_CONF = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 28.0-80.0
  VertRefresh 48.0-75.0
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x1024" "1024x768"
  EndSubSection
EndSection
"""

# One line of `xrandr --listactivemonitors`: " 0: +*DUMMY1 1024/271x768/203+1280+0  DUMMY1".
MONITOR_LINE = re.compile(r"^\s*\d+:\s+\+(\*?)(\S+)\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)")


def unavailable():
    """Why the dummy Xorg server cannot run on this machine, or None when it can."""
    for path, package in ((XORG, "xserver-xorg-core"), (DUMMY_DRIVER, "xserver-xorg-video-dummy")):
        if not os.path.exists(path):
            return "%s is missing (Debian package %s; scripts/setup.sh dev installs it)" % (path, package)
    return None


class DummyXorg(korvane_fixture.VirtualScreen):
    """A private Xorg server with the dummy driver, for the test that owns log_dir; its clients
    connect as to a VirtualScreen."""

    START_TIMEOUT = 60

    def start(self):
        folder = tempfile.mkdtemp(prefix="xorg-", dir=self.log_dir)
        conf = os.path.join(folder, "xorg.conf")
        with open(conf, "w") as f:
            f.write(XORG_CONF)
        conf_dir = os.path.join(folder, "xorg.conf.d")
        os.mkdir(conf_dir)
        self.log = os.path.join(folder, "Xorg.log")
        self.auth = os.path.join(folder, "xauth")
        cookie = os.urandom(16).hex()
        # The server takes every cookie of its file, whatever display the entry names; the
        # clients look for their display's entry, added once the number is known.
        self._xauth("add", ":0", ".", cookie)
        read_end, write_end = os.pipe()
        with open(os.path.join(folder, "stdio.log"), "ab") as out:
            self.proc = subprocess.Popen(
                [XORG, "-displayfd", str(write_end), "-auth", self.auth, "-config", conf, "-configdir", conf_dir,
                 "-logfile", self.log, "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, pass_fds=(write_end,),
                start_new_session=True, preexec_fn=korvane_fixture._die_with_parent)
        os.close(write_end)
        try:
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
        if not number.isdigit():
            status = self.proc.poll()
            self.stop()
            raise RuntimeError("the dummy Xorg server did not start (status %s, display %r); its log ends:\n%s"
                               % (status, number, self.log_tail()))
        self.name = ":" + number
        self._xauth("add", self.name, ".", cookie)
        os.chmod(self.auth, 0o644)
        self.conn = self._connect()
        self.conn.xfixes_query_version()
        return self

    def _read_display_number(self, fd):
        """The display number the server writes to fd once it accepts connections, or "" when it
        exits or says nothing in time. It writes the number and the line feed separately, and
        ends with an error if the pipe is closed in between: read up to the line feed."""
        deadline = time.monotonic() + scaled(self.START_TIMEOUT)
        text = b""
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(fd, 64) if ready else b""
            if not chunk:
                return ""
            text += chunk
        return text.decode().strip()

    def _xauth(self, *args):
        subprocess.run(["xauth", "-q", "-f", self.auth] + list(args), check=True, timeout=scaled(30),
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

    def log_tail(self, size=3000):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-size:]
        except OSError as e:
            return "(no log: %s)" % e

    def xrandr(self, *args):
        """Runs xrandr on this server; returns its output, raising with it when xrandr fails."""
        env = dict(os.environ)
        env.update(self.env())
        done = subprocess.run(["xrandr"] + list(args), env=env, timeout=scaled(30),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = done.stdout.decode(errors="replace")
        if done.returncode != 0:
            raise AssertionError("xrandr %s failed with status %d: %s" % (" ".join(args), done.returncode, text))
        return text

    def monitors(self):
        """{output name: (x, y, width, height)} of the monitors that are on, and the primary's name."""
        found, primary = {}, None
        for line in self.xrandr("--listactivemonitors").splitlines()[1:]:
            m = MONITOR_LINE.match(line)
            if m is None:
                raise AssertionError("cannot read xrandr's monitor line %r" % line)
            star, name, w, h, x, y = m.groups()
            found[name] = (int(x), int(y), int(w), int(h))
            if star:
                primary = name
        return found, primary

    def stop(self):
        self.disconnect()
        if self.proc is not None:
            if self.proc.poll() is None:
                os.kill(self.proc.pid, signal.SIGTERM)
                try:
                    self.proc.wait(timeout=scaled(15))
                except subprocess.TimeoutExpired:
                    os.kill(self.proc.pid, signal.SIGKILL)
                    self.proc.wait()
            self.proc = None
