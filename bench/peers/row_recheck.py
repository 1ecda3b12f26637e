"""Recheck row: each client verifies the complete payload in place; sha1sum of
the same file is the hashing limit. Before every run of every client the
payload's pages are dropped from the page cache, so each reads it from disk."""
import os
import subprocess
import time

from . import results as res
from .swarm import client_module, evict_from_page_cache, payload_torrent
from .torrents import MIB

CLIENTS = ["quillmere", "transmission", "qbittorrent"]
SHA1SUM = "sha1sum"


def run(ctx, results):
    folder = ctx.scratch("recheck")
    # The tracker only gives the clients' announces a loopback place to go.
    payload_path, size, torrent_path, info_hash, _tracker = payload_torrent(ctx, folder)
    modules = {name: client_module(name, results, "recheck") for name in CLIENTS}
    subjects = [name for name in CLIENTS if modules[name] is not None] + [SHA1SUM]
    cache = _CachePolicy(payload_path)

    for run_index in range(ctx.runs):
        for name in ctx.order(subjects, run_index):
            run_dir = ctx.scratch("recheck", f"{name}-{run_index}")
            cache.prepare()
            try:
                if name == SHA1SUM:
                    seconds = _sha1sum_seconds(payload_path, ctx.timeout_s)
                else:
                    seconds = modules[name].recheck(ctx, payload_path, torrent_path, info_hash, run_dir)["seconds"]
            except Exception as error:  # one failed run must not lose the other clients' figures
                results.note(f"recheck run {run_index + 1}: {name} failed: {error}")
                print(f"   run {run_index + 1} {name}: FAILED {error}", flush=True)
                continue
            rate = size / MIB / seconds
            kind = res.LIMIT if name == SHA1SUM else res.QUILLMERE if name == "quillmere" else res.PEER
            results.record("recheck", "MiB/s", name, rate, unit="MiB/s", better="higher", kind=kind)
            print(f"   run {run_index + 1} {name}: {seconds:.2f} s, {rate:.1f} MiB/s", flush=True)
    results.note(f"recheck: {cache.description()}; sha1sum of the file is the hashing limit, not a peer.")


def _sha1sum_seconds(path, timeout):
    started = time.monotonic()
    subprocess.run([SHA1SUM, path], check=True, stdout=subprocess.DEVNULL, timeout=timeout)
    return time.monotonic() - started


class _CachePolicy:
    """Cold cache for every run when the payload can be evicted, else an equally warm one."""

    def __init__(self, path):
        self.path = path
        self.cold = None

    def prepare(self):
        if self.cold is None or self.cold:
            self.cold = evict_from_page_cache(self.path) or _drop_all_caches()
        if not self.cold:
            # Read once, untimed, so every client finds the whole file cached.
            with open(self.path, "rb") as f:
                while f.read(16 * MIB):
                    pass

    def description(self):
        if self.cold:
            return "the payload was evicted from the page cache before every run (cold reads from disk)"
        return "the page cache could not be dropped, so the payload was read once before every run (warm cache)"


def _drop_all_caches():
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False
