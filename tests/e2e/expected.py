# What the program must write and show: the settings and their canonical file, the help text, the field of view and the overlay line.
import collections
import os
import re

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


# The camera's vertical field of view, radians.
FIELD_OF_VIEW = float(_data_fields("projection.txt")["field_of_view"][0])

Setting = collections.namedtuple("Setting", "key default min max meaning")


def _setting(key, default, value_range, meaning):
    low, high = value_range.split("..")
    return Setting(key, int(default), int(low), int(high), meaning)


# The settings of config.txt (tests/data/settings.txt), in the order the program writes them.
SETTINGS = tuple(_setting(key, *values) for key, values in _data_fields("settings.txt").items())
SETTING_KEYS = tuple(s.key for s in SETTINGS)
DEFAULT_SETTINGS = {s.key: s.default for s in SETTINGS}


def canonical_config(**settings):
    """config.txt as the program writes it: every setting in its order, defaults for the rest."""
    values = dict(DEFAULT_SETTINGS)
    unknown = set(settings) - set(values)
    if unknown:
        raise ValueError("unknown settings %r (tests/data/settings.txt has %r)" % (sorted(unknown), SETTING_KEYS))
    values.update(settings)
    return "".join("%s %d\n" % (key, values[key]) for key in SETTING_KEYS).encode("ascii")


_overlay = _data_fields("overlay.txt")
# The overlay line's printf format; the line of the first frames, and its widest form: each field
# at its largest.
OVERLAY_FORMAT = _overlay["format"][0]
OVERLAY_AT_START = OVERLAY_FORMAT % tuple(float(v) for v in _overlay["at_start"])
OVERLAY_WIDEST = OVERLAY_FORMAT % tuple(float(v) for v in _overlay["widest"])
# The render distance at start and at its maximum: the second field of the line of the first frames
# and of the widest line.
START_DISTANCE = int(_overlay["at_start"][1])
MAX_DISTANCE = int(_overlay["widest"][1])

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
