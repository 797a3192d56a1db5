# What the program must write and show: the canonical settings file, the help text and the overlay line.
import os
import re

DEFAULT_SETTINGS = {"vsync": 0, "fps_limit": 500, "msaa_level": 0, "tex_mode": 1, "light_mode": 0, "num_threads": 4}
SETTING_KEYS = ("vsync", "fps_limit", "msaa_level", "tex_mode", "light_mode", "num_threads")


def canonical_config(**settings):
    """config.txt as the program writes it: the six settings in their order, defaults for the rest."""
    values = dict(DEFAULT_SETTINGS)
    unknown = set(settings) - set(values)
    if unknown:
        raise ValueError("unknown settings %r" % sorted(unknown))
    values.update(settings)
    return "".join("%s %d\n" % (key, values[key]) for key in SETTING_KEYS).encode("ascii")


# The fixed expectations shared with the unit tests.
DATA_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data")


def _data(name):
    with open(os.path.join(DATA_DIR, name), "rb") as f:
        return f.read()


def _data_fields(name):
    """key -> [values] of a "key<TAB>value[<TAB>value...]" file of tests/data/, '#' lines skipped."""
    fields = {}
    for line in _data(name).decode("ascii").splitlines():
        if line and not line.startswith("#"):
            key, *values = line.split("\t")
            fields[key] = values
    return fields


HELP_TEXT = _data("help.txt")

_log_lines = _data_fields("log_lines.txt")


def log_line(key, text):
    """The error.log line whose format is on line key of log_lines.txt, with text for its %s."""
    return _log_lines[key][0].replace("%s", text, 1)


def encoding_line(key):
    """The error.log line for a settings file in the encoding named on line key of log_lines.txt."""
    return log_line("encoding", _log_lines[key][0])

_overlay = _data_fields("overlay.txt")
# The overlay line's printf format; the line of the first frames, and its widest form: each field
# at its largest.
OVERLAY_FORMAT = _overlay["format"][0]
OVERLAY_AT_START = OVERLAY_FORMAT % tuple(float(v) for v in _overlay["at_start"])
OVERLAY_WIDEST = OVERLAY_FORMAT % tuple(float(v) for v in _overlay["widest"])
# The render distance at start: the second field of the line of the first frames.
START_DISTANCE = int(_overlay["at_start"][1])

# printf conversions of the format and the pattern of what each prints.
_CONVERSION = re.compile(r"%(?:\.(\d+))?([fd])")


def _conversion_pattern(m):
    places = int(m.group(1) or 0) if m.group(2) == "f" else 0
    return r"(\d+\.\d{%d})" % places if places else r"(\d+)"


def overlay_pattern(fmt=OVERLAY_FORMAT):
    """The regular expression that a line printed with fmt matches, one group a field."""
    out, pos = [], 0
    for m in _CONVERSION.finditer(fmt):
        out += [re.escape(fmt[pos:m.start()]), _conversion_pattern(m)]
        pos = m.end()
    return re.compile("".join(out) + re.escape(fmt[pos:]))


OVERLAY_LINE = overlay_pattern()
# The line's fixed start, before its first field.
OVERLAY_START = OVERLAY_FORMAT[:_CONVERSION.search(OVERLAY_FORMAT).start()]
