"""Snapshot: one full status query with N paused torrents. Quillmere's
get_status_snapshot round trip through the bridge into its engine process,
transmission-daemon's full torrent-get, and the bridge's 0.25 s time-out."""
import shutil
import statistics
import traceback

from . import many_torrents
from .results import PEER, QUILLMERE

BRIDGE_TIMEOUT_MS = 250.0


def run(ctx, results):
    metric = f"full status query, {ctx.torrent_count} torrents"
    modules = {name: many_torrents.client_module(name, results)
               for name in (many_torrents.QUILLMERE, many_torrents.TRANSMISSION)}
    modules = {name: m for name, m in modules.items() if m is not None and hasattr(m, "snapshot")}
    tracker, made = many_torrents.make_torrents(ctx, "snapshot")
    try:
        for run_index in range(ctx.runs):
            for name in ctx.order(sorted(modules), run_index):
                run_dir = ctx.scratch("snapshot", name, f"run{run_index}")
                print(f"   snapshot: {name} run {run_index + 1}/{ctx.runs}", flush=True)
                try:
                    samples = modules[name].snapshot(ctx, made, run_dir)
                except Exception as error:
                    traceback.print_exc()
                    results.note(f"snapshot of {name}, run {run_index + 1} failed: {error}")
                    continue
                finally:
                    shutil.rmtree(run_dir, ignore_errors=True)
                kind = QUILLMERE if name == many_torrents.QUILLMERE else PEER
                # One value per run: the median of its samples (the first, cold query is part of them).
                results.record("Snapshot", metric, name, statistics.median(samples), unit="ms", better="lower",
                               kind=kind)
                # The fastest query is the one least disturbed by other work on the machine.
                results.record("Snapshot", f"fastest of a run's queries, {ctx.torrent_count} torrents", name,
                               min(samples), unit="ms", better="lower", kind=kind)
                results.record("Snapshot", f"slowest of a run's queries, {ctx.torrent_count} torrents", name,
                               max(samples), unit="ms", better="lower", kind=kind)
    finally:
        ctx.processes.stop(tracker.proc)
    results.limit("Snapshot", metric, "bridge time-out", BRIDGE_TIMEOUT_MS, unit="ms", better="lower")
