"""Recheck row: each client verifies the complete payload in place; sha1sum and
openssl sha1 of the same file are single-thread hashing references. Every subject is measured twice per run:
with the payload's pages dropped from the page cache first (cold: it reads
from disk) and with the whole file cached first (warm: hashing and the
client's own reading). Both are done alike for every subject."""
import os
import subprocess
import time

from . import results as res
from .swarm import client_module, evict_from_page_cache, payload_torrent
from .torrents import MIB

CLIENTS = ["quillmere", "transmission", "qbittorrent"]
SHA1SUM = "sha1sum"
OPENSSL = "openssl sha1"
# One thread reading and hashing the file: coreutils' own SHA-1, and OpenSSL's
# (the hashing code libtorrent uses, with the CPU's SHA instructions when present).
LIMITS = {SHA1SUM: ["sha1sum"], OPENSSL: ["openssl", "sha1"]}


def run(ctx, results):
    folder = ctx.scratch("recheck")
    # The tracker only gives the clients' announces a loopback place to go.
    payload_path, size, torrent_path, info_hash, _tracker = payload_torrent(ctx, folder)
    modules = {name: client_module(name, results, "recheck") for name in CLIENTS}
    subjects = [name for name in CLIENTS if modules[name] is not None] + list(LIMITS)
    cache = _Cache(payload_path)

    for run_index in range(ctx.runs):
        for name in ctx.order(subjects, run_index):
            for temperature in cache.temperatures():
                run_dir = ctx.scratch("recheck", f"{name}-{run_index}-{temperature}")
                try:
                    cache.prepare(temperature)
                    if name in LIMITS:
                        seconds = _hash_seconds(LIMITS[name], payload_path, ctx.timeout_s)
                    else:
                        seconds = modules[name].recheck(ctx, payload_path, torrent_path, info_hash,
                                                        run_dir)["seconds"]
                except Exception as error:  # one failed run must not lose the other clients' figures
                    results.note(f"recheck {temperature} run {run_index + 1}: {name} failed: {error}")
                    print(f"   {temperature} run {run_index + 1} {name}: FAILED {error}", flush=True)
                    continue
                rate = size / MIB / seconds
                kind = res.LIMIT if name in LIMITS else res.QUILLMERE if name == "quillmere" else res.PEER
                results.record("Recheck", f"verify rate, {temperature} cache", name, rate, unit="MiB/s", better="higher",
                               kind=kind)
                print(f"   {temperature} run {run_index + 1} {name}: {seconds:.2f} s, {rate:.1f} MiB/s", flush=True)
    results.note(f"recheck: {cache.description()}; sha1sum and openssl sha1 of the file (one thread each) are "
                 "hashing references, not peers; a client hashing on several threads may pass them.")


def _hash_seconds(argv, path, timeout):
    started = time.monotonic()
    subprocess.run(argv + [path], check=True, stdout=subprocess.DEVNULL, timeout=timeout)
    return time.monotonic() - started


class _Cache:
    """Puts the payload in the page cache (warm) or out of it (cold) before a run."""

    def __init__(self, path):
        self.path = path
        self.can_evict = evict_from_page_cache(path) or _drop_all_caches()

    def temperatures(self):
        return ["cold", "warm"] if self.can_evict else ["warm"]

    def prepare(self, temperature):
        if temperature == "cold":
            if not (evict_from_page_cache(self.path) or _drop_all_caches()):
                raise RuntimeError("the payload could not be dropped from the page cache")
            return
        # Read once, untimed, so the subject finds the whole file cached.
        with open(self.path, "rb") as f:
            while f.read(16 * MIB):
                pass

    def description(self):
        if self.can_evict:
            return ("cold: the payload's pages were dropped from the page cache (posix_fadvise DONTNEED, checked "
                    "with fincore) before the run; warm: the whole payload was read once, untimed, before the run")
        return "the page cache could not be dropped here, so only warm runs (the payload read once before each)"


def _drop_all_caches():
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False
