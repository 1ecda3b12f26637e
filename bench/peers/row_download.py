"""Download row: every client leeches the same single-file torrent from one
loopback seeder, once with transport "tcp" and once with "both" (uTP too).
Figures per transport: MiB/s (size / seconds) and CPU seconds per GiB of the
leecher's process tree."""
import os
import shutil

from . import results as res
from .procs import wait_until
from .seeder import Seeder
from .swarm import Swarm, client_module, payload_torrent
from .torrents import MIB

CLIENTS = ["quillmere", "qbittorrent", "aria2", "transmission"]
TRANSPORTS = ["tcp", "both"]
GIB = 1024 * MIB


def run(ctx, results):
    folder = ctx.scratch("download")
    payload_path, size, torrent_path, info_hash, tracker = payload_torrent(ctx, folder)
    modules = {name: client_module(name, results, "download") for name in CLIENTS}
    clients = [name for name in CLIENTS if modules[name] is not None]
    if not clients:
        raise RuntimeError("no client module loaded")

    for transport in TRANSPORTS:
        # One seeder per transport, so it speaks exactly what the leechers may use.
        seeder = Seeder(ctx, torrent_path, os.path.dirname(payload_path), transport)
        seeder.start()
        try:
            wait_until(lambda: tracker.seeders(info_hash) >= 1, 60, interval=0.2,
                       what="the tracker to list the seeder")
            swarm = Swarm(payload_path, size, torrent_path, info_hash, tracker, seeder)
            print(f"   seeder ready ({transport}, data checked in {seeder.check_seconds:.1f} s)", flush=True)
            for run_index in range(ctx.runs):
                for name in ctx.order(clients, run_index):
                    _measure(ctx, results, modules[name], name, swarm, transport, run_index)
        finally:
            seeder.stop()

    results.note("download: clocks start when the torrent is handed to the running, idle client and stop when the "
                 "client reports the whole file verified. transmission-daemon 3.00 never dials loopback peers a "
                 "tracker names, so the seeder dials it after its announce, and it turns interested in a peer only "
                 "on its 10 s rechoke cycle: several seconds of its clock pass before its first request. "
                 "aria2c has no uTP, so its \"both\" runs are TCP; the tracker is restarted before every leecher.")

def _fresh_tracker(swarm):
    """Every leecher finds the seeder alone on the tracker.

    Earlier leechers were killed without announcing "stopped", so the tracker
    would still name them; every peer here is 127.0.0.1, and a client that
    keeps one peer per address may then dial a dead port instead of the seeder."""
    swarm.tracker.restart()
    # The restarted tracker loads its whitelist lazily: the seeder announces until it is listed.
    if not swarm.seeder.announce_until(lambda: swarm.tracker.seeders(swarm.info_hash) >= 1, 30, every=0.5):
        raise RuntimeError("the restarted tracker does not list the seeder")


def _measure(ctx, results, module, name, swarm, transport, run_index):
    run_dir = os.path.join(ctx.work_dir, "download", transport, f"{name}-{run_index}")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    kind = res.QUILLMERE if name == "quillmere" else res.PEER
    failed = True
    try:
        _fresh_tracker(swarm)
        figures = module.download(ctx, swarm, run_dir, transport)
        seconds = figures["seconds"]
        rate = swarm.size / MIB / seconds
        cpu_per_gib = figures["cpu_seconds"] / (swarm.size / GIB)
        results.record("Download", f"leech rate, {transport}", name, rate, unit="MiB/s", better="higher", kind=kind)
        results.record("Download", f"leecher CPU per GiB, {transport}", name, cpu_per_gib, unit="s/GiB", better="lower",
                       kind=kind)
        print(f"   {transport} run {run_index + 1} {name}: {seconds:.2f} s, {rate:.1f} MiB/s, "
              f"{cpu_per_gib:.2f} CPU s/GiB", flush=True)
        failed = False
    except Exception as error:  # one failed run must not lose the other clients' figures
        results.note(f"download {transport} run {run_index + 1}: {name} failed: {error}")
        print(f"   {transport} run {run_index + 1} {name}: FAILED {error}", flush=True)
    finally:
        # The next client starts on a quiet disk with room for its copy; a
        # failed run keeps its small files (configuration, logs) for a look.
        if failed:
            _remove_large_files(run_dir)
        else:
            shutil.rmtree(run_dir, ignore_errors=True)
        os.sync()


def _remove_large_files(folder, limit=MIB):
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            try:
                if os.path.getsize(path) >= limit:
                    os.remove(path)
            except OSError:
                pass
