"""The data of the rows with many torrents (snapshot, start, memory): N tiny
torrents that announce only to a loopback tracker, and the one start-up
measurement per client and run that the start and memory rows share."""
import importlib
import os
import re
import shutil
import traceback

from . import torrents
from .tracker import Tracker

QUILLMERE = "quillmere"
QBITTORRENT = "qbittorrent-nox"
TRANSMISSION = "transmission-daemon"
QBITTORRENT_DESKTOP = "qbittorrent (desktop)"
TRANSMISSION_QT = "transmission-qt"

_CLIENT_MODULES = {QUILLMERE: "client_quillmere", QBITTORRENT: "client_qbittorrent",
                   TRANSMISSION: "client_transmission", QBITTORRENT_DESKTOP: "client_qbittorrent_desktop",
                   TRANSMISSION_QT: "client_transmission_qt"}
# The clients of the start and memory rows: the window clients each draw on a virtual display.
START_CLIENTS = (QUILLMERE, QBITTORRENT, QBITTORRENT_DESKTOP, TRANSMISSION_QT)


def client_module(name, results=None):
    """The client module of `name`, or None (with a note) when it is not there."""
    try:
        return importlib.import_module(f".{_CLIENT_MODULES[name]}", __package__)
    except ImportError as error:
        if results is not None:
            results.note(f"{name} skipped: bench/peers/{_CLIENT_MODULES[name]}.py could not be imported ({error})")
        return None


def make_torrents(ctx, row):
    """Starts a loopback tracker that accepts them and writes ctx.torrent_count
    tiny torrents announcing to it; returns (tracker, [(path, info_hash)])."""
    count = ctx.torrent_count
    # Info hashes do not depend on the announce address: learn them first,
    # start the tracker with them, then write the files that announce to it.
    draft = ctx.scratch(row, "draft")
    hashes = [h for _, h in torrents.small_torrents(draft, count, "http://127.0.0.1:9/announce")]
    shutil.rmtree(draft, ignore_errors=True)
    tracker = Tracker(ctx.processes, hashes, ctx.log_dir)
    folder = os.path.join(ctx.work_dir, row, "torrents")
    shutil.rmtree(folder, ignore_errors=True)
    made = torrents.small_torrents(folder, count, tracker.announce_url)
    return tracker, made


def start_and_memory_runs(ctx, results):
    """{client: [result of run 0, run 1, ...]} of start_and_memory, measured
    once per run for every client the first time a row asks (cached in ctx)."""
    cached = getattr(ctx, "_start_and_memory", None)
    if cached is not None:
        return cached
    modules = {name: client_module(name, results) for name in START_CLIENTS}
    modules = {name: m for name, m in modules.items() if m is not None}
    runs = {name: [] for name in modules}
    tracker, made = make_torrents(ctx, "start")
    try:
        for run_index in range(ctx.runs):
            for name in ctx.order(sorted(modules), run_index):
                run_dir = ctx.scratch("start", re.sub(r"[^a-z0-9]+", "-", name).strip("-"), f"run{run_index}")
                print(f"   start/memory: {name} run {run_index + 1}/{ctx.runs}", flush=True)
                try:
                    runs[name].append(modules[name].start_and_memory(ctx, made, run_dir))
                except Exception as error:  # the other client's figures still count
                    traceback.print_exc()
                    results.note(f"start/memory of {name}, run {run_index + 1} failed: {error}")
                finally:
                    shutil.rmtree(run_dir, ignore_errors=True)
    finally:
        ctx.processes.stop(tracker.proc)
    ctx._start_and_memory = runs
    return runs
