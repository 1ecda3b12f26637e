"""Network row: downloads over a loopback with delay and loss (bench/peers/link.py)
inside the runner's private network namespace.

One seeder speaking TCP and uTP serves the payload. Quillmere downloads it over each transport mode (tcp, utp and
both); the peers download it over their defaults: aria2c over TCP (it has no
uTP), qbittorrent-nox and transmission-daemon over TCP and uTP. Conditions:
25 ms each way with 0.1 % loss for every run (payload --network-mib,
256 MiB by default), then 50 ms each way with 1 % loss for two runs (fewer
when --runs is smaller) with a smaller payload (--network-harsh-mib, 32 MiB
by default), since uTP moves only some 0.2-0.3 MiB/s there. Figure: MiB/s, median and
spread over the runs, with the measured round trip of the link beside it.
"""
import os
import shutil

from . import results as res
from .link import EmulatedLink, check_private_namespace, congestion_control as _congestion_control
from .procs import wait_until
from .row_download import _fresh_tracker, _remove_large_files
from .seeder import Seeder
from .swarm import Swarm, client_module, payload_torrent
from .torrents import MIB

QUILLMERE_TRANSPORTS = ["tcp", "utp", "both"]
# (subject, client module, transport handed to its download()): each peer's own default.
PEERS = [("aria2c (tcp)", "aria2", "tcp"),
         ("qbittorrent-nox (default: tcp+utp)", "qbittorrent", "both"),
         ("transmission-daemon (default: tcp+utp)", "transmission", "both")]
HARSH_RUNS = 2


def conditions(ctx):
    """(delay_ms each way, loss percent, runs, payload MiB)."""
    return [(25, 0.1, ctx.runs, getattr(ctx, "network_mib", 256)),
            (50, 1.0, min(HARSH_RUNS, ctx.runs), getattr(ctx, "network_harsh_mib", 32))]


def run(ctx, results):
    check_private_namespace()  # before anything is started or written
    subjects = []  # (subject, module, transport, kind)
    quillmere = client_module("quillmere", results, "network")
    if quillmere is not None:
        subjects += [(f"quillmere {t}", quillmere, t, res.QUILLMERE) for t in QUILLMERE_TRANSPORTS]
    for subject, module_name, transport in PEERS:
        module = client_module(module_name, results, "network")
        if module is not None:
            subjects.append((subject, module, transport, res.PEER))
    if not subjects:
        raise RuntimeError("no client module loaded")
    methods = set()
    for delay_ms, loss, runs, size_mib in conditions(ctx):
        label = f"{delay_ms} ms each way, {loss:g} % loss, {size_mib} MiB"
        payload_path, size, torrent_path, info_hash, tracker = payload_torrent(
            ctx, ctx.scratch("network", f"{size_mib}MiB"), size_mib)
        # The seeder checks its data on a plain loopback, before the link slows down.
        seeder = Seeder(ctx, torrent_path, os.path.dirname(payload_path), "both", name="network-seeder")
        try:
            seeder.start()
            wait_until(lambda: tracker.seeders(info_hash) >= 1, 60, interval=0.2,
                       what="the tracker to list the seeder")
            swarm = Swarm(payload_path, size, torrent_path, info_hash, tracker, seeder)
            with EmulatedLink(ctx, delay_ms, loss) as link:
                methods.add(link.method)
                print(f"   {label}: {link.method}, round trip {link.rtt_ms:.1f} ms, "
                      f"TCP congestion control {link.congestion_control}", flush=True)
                results.limit("Network", f"round trip, {label}", "loopback link", link.rtt_ms, unit="ms",
                              better="lower")
                for run_index in range(runs):
                    for subject, module, transport, kind in ctx.order(subjects, run_index):
                        _measure(ctx, results, label, subject, module, transport, kind, swarm, run_index)
        finally:
            seeder.stop()
            ctx.processes.stop(tracker.proc)
    results.note(f"network: one loopback seeder (TCP and uTP) per condition, through {', '.join(sorted(methods))}; "
                 "every packet on lo is delayed once, so a round trip takes twice the delay (measured: TCP connect "
                 "time on 127.0.0.1), and lost at the given rate. TCP's congestion control is the kernel's "
                 f"({_congestion_control()}) for every client and the seeder alike. The tracker and the clients' "
                 "control APIs cross the same link. Clocks as in the download row.")


def _measure(ctx, results, label, subject, module, transport, kind, swarm, run_index):
    slug = "".join(c if c.isalnum() else "-" for c in subject)
    run_dir = os.path.join(ctx.work_dir, "network", "runs", f"{slug}-{run_index}")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    failed = True
    try:
        _fresh_tracker(swarm)
        figures = module.download(ctx, swarm, run_dir, transport)
        rate = swarm.size / MIB / figures["seconds"]
        results.record("Network", f"leech rate, {label}", subject, rate, unit="MiB/s", better="higher", kind=kind)
        print(f"   {label} run {run_index + 1} {subject}: {figures['seconds']:.1f} s, {rate:.2f} MiB/s", flush=True)
        failed = False
    except Exception as error:  # one failed run must not lose the other clients' figures
        results.note(f"network {label} run {run_index + 1}: {subject} failed: {error}")
        print(f"   {label} run {run_index + 1} {subject}: FAILED {error}", flush=True)
    finally:
        if failed:
            _remove_large_files(run_dir)
        else:
            shutil.rmtree(run_dir, ignore_errors=True)
