# What the program's files must hold: the canonical settings file and the help text.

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


HELP_TEXT = "".join(line + "\n" for line in [
    "--------",
    "Controls",
    "--------",
    "Arrows/WASD: Movement",
    "Drag Right Mouse: Look",
    "R/F: Incr/decr render distance",
    "F11: Toggle fullscreen",
    "Esc: Exit",
    "",
    "----------",
    "Config.txt",
    "----------",
    "vsync: Determines level of vsync, 0 = off, 1 = on, 2 = half refresh rate, etc... Max: 4",
    "fps_limit: Limits fps to the given value, lower values may save power. Max: 1000",
    "msaa_level: Number of samples for Multi-Sample Anti-Aliasing, 0 = off. Max: 16",
    "tex_mode: Determines how textures are filtered, 1 = smooth, 0 = blocky. Max: 1",
    "light_mode: Determines whether lighting is used, 1 = on, 0 = off. Max: 1",
    "num_threads: Number of threads to use for the application. Setting this higher than the number of "
    "physical cores is not recommended. Max: 32",
]).encode("ascii")

assert len(HELP_TEXT) == 711, len(HELP_TEXT)
