"""Tick: the window's refresh tick with 2,000 and 10,000 torrents (the
refresh_tick_bench program: the real main window under the offscreen
platform, fed by an engine that answers from memory), or with the count of
--torrents when given, against the refresh period the window uses for that
many torrents; each phase against 5% of that period."""
import os
import re
import subprocess

from .results import QUILLMERE

COUNTS = (2000, 10000)
# The goal for each phase of the tick: this share of the refresh period.
PHASE_SHARE = 0.05


def period_ms(count):
    """The window's refresh period for `count` torrents (its adaptive load profile)."""
    if count >= 400:
        return 1800.0
    if count >= 200:
        return 1500.0
    return 1200.0


def tick_figures(ctx, count):
    """The `figure <name> <value>` lines of one refresh_tick_bench run."""
    folder = ctx.scratch("tick")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("QUILLMERE_LOG", None)
    done = subprocess.run([ctx.tool("refresh_tick_bench"), "--torrents", str(count)], cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=ctx.timeout_s)
    if done.returncode != 0:
        raise RuntimeError(f"refresh_tick_bench --torrents {count} failed ({done.returncode}): {done.stderr[-400:]}")
    figures = {name: float(value) for name, value in re.findall(r"^figure (\w+) ([0-9.]+)$", done.stdout, re.M)}
    if "warm_median_ms" not in figures:
        raise RuntimeError(f"no figures in the refresh_tick_bench output: {done.stdout[-400:]}")
    return figures


def run(ctx, results):
    for count in getattr(ctx, "tick_counts", None) or COUNTS:
        period = period_ms(count)
        metric = f"refresh tick, {count} torrents"
        phases = []
        for run_index in range(ctx.runs):
            print(f"   tick: {count} torrents, run {run_index + 1}/{ctx.runs}", flush=True)
            figures = tick_figures(ctx, count)
            tick = figures["warm_median_ms"]
            results.record("Tick", metric, "quillmere", tick, unit="ms", better="lower", kind=QUILLMERE)
            results.record("Tick", f"share of the {period / 1000:.1f} s period, {count} torrents", "quillmere",
                           100.0 * tick / period, unit="%", better="lower", kind=QUILLMERE)
            results.record("Tick", f"first (cold) tick, {count} torrents", "quillmere", figures["first_tick_ms"],
                           unit="ms", better="lower", kind=QUILLMERE)
            if "missing_ms" in figures:
                # The missing-data steps alone (recheck pass, detection, tracker, banner): goal 1% of the period.
                results.record("Tick", f"missing-data detection, {count} torrents", "quillmere",
                               figures["missing_ms"], unit="ms", better="lower", kind=QUILLMERE)
                results.record("Tick", f"missing-data detection, worst tick, {count} torrents", "quillmere",
                               figures["missing_worst_ms"], unit="ms", better="lower", kind=QUILLMERE)
            for phase in ("snapshot", "queue", "table", "library", "tail"):
                if phase + "_ms" in figures:
                    results.record("Tick", f"{phase} phase, {count} torrents", "quillmere", figures[phase + "_ms"],
                                   unit="ms", better="lower", kind=QUILLMERE)
            phases.append(figures)
        results.limit("Tick", metric, "refresh period", period, unit="ms", better="lower")
        results.limit("Tick", f"missing-data detection, {count} torrents", "1% of the period", period / 100.0,
                      unit="ms", better="lower")
        for phase in ("snapshot", "queue", "table", "library", "tail"):
            results.limit("Tick", f"{phase} phase, {count} torrents", "5% of the period", period * PHASE_SHARE,
                          unit="ms", better="lower")
        last = phases[-1]
        results.note(f"tick phases at {count} torrents (mean of the warm ticks, last run): " +
                     ", ".join(f"{p} {last.get(p + '_ms', 0.0):.2f} ms"
                               for p in ("snapshot", "queue", "table", "library", "tail")))
