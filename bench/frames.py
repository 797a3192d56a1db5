#!/usr/bin/env python3
"""Frame rates by scene time from the driver's own measurements (GALLIUM_HUD dumps).

The driver writes, with GALLIUM_HUD=fps,frametime and GALLIUM_HUD_DUMP_DIR, one frame time per
presented frame ("frametime_(ms)") and one frame rate per period ("fps"). The program advances
its scene by each frame's step, capped at 0.1 s, so the scene time of every frame follows from
the frame times that came before it; frame rates are then compared at equal scene times.

  frames.py scene-time HUD_DIR            scene time reached so far
  frames.py windows HUD_DIR T [T ...]     frame rate of the real program around each scene time
  frames.py bare HUD_DIR                  frame rate of a run held at one scene time
"""
import json
import os
import sys

MAX_STEP = 0.1      # seconds: the program's cap on one frame's step
HALF_WINDOW = 0.5   # seconds of scene time either side of a target
START_WINDOW = 0.25  # seconds of scene time from the start, where frames change fastest
HUD_PERIOD = 0.25   # seconds: GALLIUM_HUD_PERIOD of the runs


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
    """Scene time after each measured frame: every step is the frame's time, capped."""
    out = []
    scene = 0.0
    for t in times:
        scene += min(t, MAX_STEP)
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
    low = max(0.0, target - HALF_WINDOW)
    high = target + HALF_WINDOW if target > 0 else START_WINDOW
    picked = [i for i, s in enumerate(scenes) if low <= s <= high]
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
    if command == "bare":
        fps_dump = read_values(os.path.join(hud_dir, "fps"))
        seconds = sum(times)
        print(json.dumps({
            "frames": len(times),
            "seconds": seconds,
            "fps": len(times) / seconds if seconds > 0 else None,
            "hud_fps": sum(fps_dump) / len(fps_dump) if fps_dump else None,
        }, indent=1))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
