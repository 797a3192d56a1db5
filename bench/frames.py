#!/usr/bin/env python3
"""Frame rates by scene time from the driver's own measurements (GALLIUM_HUD dumps).

The driver writes, with GALLIUM_HUD=fps,frametime and GALLIUM_HUD_DUMP_DIR, one frame time per
presented frame ("frametime_(ms)") and one frame rate per period ("fps"). The program advances
its scene by each frame's step, capped at 0.1 s, so the scene time of every frame follows from
the frame times that came before it; frame rates are then compared at equal scene times.

  frames.py scene-time HUD_DIR              scene time reached so far
  frames.py scenes HUD_DIR OUT              the scene time of every frame, one per line, to OUT
  frames.py windows HUD_DIR T [T ...]       frame rate of the real program around each scene time
  frames.py replay HUD_DIR SCENES T [T ...] frame rate of a replay of those frames (bare_frames
                                            --scenes=SCENES) around the same scene times: frame k
                                            of the replay is frame k of the real run
"""
import json
import os
import sys

MAX_STEP = 0.1      # seconds: the program's cap on one frame's step
HALF_WINDOW = 0.5   # seconds of scene time either side of a target
START_WINDOW = 0.25  # seconds of scene time from the start, where frames change fastest
HUD_PERIOD = 0.25   # seconds: GALLIUM_HUD_PERIOD of the runs
FIRST_STEP = 0.001  # seconds: the first frame's step (the loop waits one minimal frame time)


def read_values(path):
    values = []
    if not os.path.exists(path):
        return values
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                try:
                    values.append(float(line))
                except ValueError:
                    pass
    return values


def frame_times(hud_dir):
    """Seconds per presented frame, in order."""
    return [v / 1000.0 for v in read_values(os.path.join(hud_dir, "frametime_(ms)"))]


def scene_times(times):
    """Scene time after each measured frame: every step is the frame's time, capped.

    The driver's first frame time runs from the context's creation, so it holds the start-up
    (world generation); the program's own first step is only the loop's minimal frame time."""
    out = []
    scene = 0.0
    for i, t in enumerate(times):
        scene += FIRST_STEP if i == 0 else min(t, MAX_STEP)
        out.append(scene)
    return out


def hud_samples(times, period=HUD_PERIOD):
    """The driver's fps periods rebuilt from the frame times: (last frame index, frames, s)."""
    samples = []
    elapsed = 0.0
    count = 0
    for i, t in enumerate(times):
        elapsed += t
        count += 1
        if elapsed >= period:
            samples.append((i, count, elapsed))
            elapsed = 0.0
            count = 0
    return samples


def window(times, scenes, target):
    """Frames of `times` whose scene time (same index in `scenes`) lies around target."""
    low = max(0.0, target - HALF_WINDOW)
    high = target + HALF_WINDOW if target > 0 else START_WINDOW
    # Frame 0 is left out: its time is the start-up's (see scene_times).
    picked = [i for i, s in enumerate(scenes) if low <= s <= high and i > 0]
    if not picked:
        return None
    seconds = sum(times[i] for i in picked)
    return {
        "target": target,
        "frames": len(picked),
        "seconds": seconds,
        "fps": len(picked) / seconds,
        "scene_time": sum(scenes[i] for i in picked) / len(picked),
        "scene_low": scenes[picked[0]],
        "scene_high": scenes[picked[-1]],
    }


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, hud_dir = argv[1], argv[2]
    times = frame_times(hud_dir)
    if command == "scene-time":
        print("%.3f" % (scene_times(times)[-1] if times else 0.0))
        return 0
    if command == "windows":
        scenes = scene_times(times)
        fps_dump = read_values(os.path.join(hud_dir, "fps"))
        samples = hud_samples(times)
        result = {
            "frames": len(times),
            "first_frame_s": times[0] if times else None,
            "scene_end": scenes[-1] if scenes else 0.0,
            # The driver's fps file against the periods rebuilt from its frame times.
            "fps_periods_dumped": len(fps_dump),
            "fps_periods_rebuilt": len(samples),
            "windows": [],
        }
        for target in (float(t) for t in argv[3:]):
            w = window(times, scenes, target)
            if w is not None:
                # The driver's own fps values whose period ended inside the window.
                ends = [k for k, (i, _, _) in enumerate(samples)
                        if w["scene_low"] <= scenes[i] <= w["scene_high"] and k < len(fps_dump)]
                w["hud_fps"] = sum(fps_dump[k] for k in ends) / len(ends) if ends else None
            result["windows"].append(w)
        print(json.dumps(result, indent=1))
        return 0
    if command == "scenes":
        with open(argv[3], "w") as f:
            for s in scene_times(times):
                f.write("%.6f\n" % s)
        return 0
    if command == "replay":
        scenes = read_values(argv[3])
        # The driver may not have dumped the very last frames before the replay ended.
        n = min(len(times), len(scenes))
        result = {"frames": len(times), "scenes": len(scenes), "windows": []}
        for target in (float(t) for t in argv[4:]):
            result["windows"].append(window(times[:n], scenes[:n], target))
        print(json.dumps(result, indent=1))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
