"""Create row: a .torrent made from a large folder (a few big files, --size-mib
in all) and from 10,000 small files, by Quillmere's engine process (through
the bridge, as the window runs it) and by mktorrent, with the same piece size
and the same number of hashing threads. Each is measured with the data out of
the page cache (cold) and with it cached (warm); reading the data once
(every file once, in order, into one buffer) is the bound a creation cannot beat."""
import os
import subprocess
import time

from . import results as res
from .row_recheck import _drop_all_caches
from .swarm import client_module, evict_from_page_cache
from .torrents import MIB, write_payload

SMALL_FILES = 10000
BIG_FILES = 8
MKTORRENT = "mktorrent"
READ_ONCE = "read once"
# The engine hashes on one thread per processor, at most 8; mktorrent gets the same.
THREADS = max(1, min(8, os.cpu_count() or 1))


def run(ctx, results):
    folder = ctx.scratch("create")
    payloads = [
        ("large folder", _large_folder(ctx, folder), 2 * MIB),
        (f"{SMALL_FILES} small files", _small_files(folder), 256 * 1024),
    ]
    quillmere = client_module("quillmere", results, "create")
    subjects = (["quillmere"] if quillmere is not None else []) + [MKTORRENT, READ_ONCE]
    cache_note = None
    for label, (source, files, size), piece in payloads:
        for run_index in range(ctx.runs):
            for name in ctx.order(subjects, run_index):
                for temperature in ("cold", "warm"):
                    output = os.path.join(ctx.scratch("create", "out"), f"{name.replace(' ', '_')}.torrent")
                    try:
                        cold_ok = _prepare(files, temperature)
                        if temperature == "cold" and not cold_ok:
                            cache_note = "the page cache could not be dropped here: no cold figures"
                            continue
                        if name == "quillmere":
                            run_dir = ctx.scratch("create", f"q-{run_index}-{temperature}")
                            seconds = quillmere.create(ctx, source, output, piece, run_dir)["seconds"]
                        elif name == MKTORRENT:
                            seconds = _mktorrent(source, output, piece, ctx.timeout_s)
                        else:
                            seconds = _read_once(files, ctx.timeout_s)
                    except Exception as error:  # one failed run must not lose the others' figures
                        results.note(f"create {label} {temperature} run {run_index + 1}: {name} failed: {error}")
                        print(f"   {label} {temperature} run {run_index + 1} {name}: FAILED {error}", flush=True)
                        continue
                    rate = size / MIB / seconds
                    kind = res.LIMIT if name == READ_ONCE else res.QUILLMERE if name == "quillmere" else res.PEER
                    results.record("Create", f"creation rate, {label}, {temperature} cache", name, rate,
                                   unit="MiB/s", better="higher", kind=kind)
                    print(f"   {label} {temperature} run {run_index + 1} {name}: {seconds:.2f} s, {rate:.1f} MiB/s",
                          flush=True)
    results.note(f"create: large folder = {BIG_FILES} files, {ctx.size_mib} MiB in all, 2 MiB pieces; small files = "
                 f"{SMALL_FILES} files of 1-32 KiB, 256 KiB pieces; {THREADS} hashing threads for both creators; "
                 "'read once' reads every file once, in order, into one buffer (the bound); cold = page cache dropped "
                 "(/proc/sys/vm/drop_caches as root, else posix_fadvise DONTNEED per file) before the run; warm = every file "
                 "read once, untimed, before the run.")
    if cache_note:
        results.note(f"create: {cache_note}")


def _large_folder(ctx, folder):
    root = os.path.join(folder, f"large-{ctx.size_mib}MiB")
    per_file = ctx.size_mib * MIB // BIG_FILES
    files = []
    for i in range(BIG_FILES):
        path = os.path.join(root, f"part-{i:02d}.bin")
        write_payload(path, per_file, seed=100 + i)
        files.append(path)
    return root, files, per_file * BIG_FILES


def _small_files(folder):
    root = os.path.join(folder, f"small-{SMALL_FILES}")
    marker = os.path.join(folder, f"small-{SMALL_FILES}.done")
    files = []
    total = 0
    for i in range(SMALL_FILES):
        sub = os.path.join(root, f"d{i // 500:02d}")
        path = os.path.join(sub, f"f{i:05d}.dat")
        size = 1024 + (i * 7919) % (31 * 1024)
        files.append(path)
        total += size
        if os.path.exists(marker):
            continue
        os.makedirs(sub, exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
    open(marker, "w").close()
    return root, files, total


def _prepare(files, temperature):
    """Drops the files from the page cache (cold; False when that is not possible) or reads them once (warm)."""
    if temperature == "cold":
        # One write to drop_caches (root) instead of one fincore check per file.
        if _drop_all_caches():
            return True
        try:
            return all(evict_from_page_cache(p) for p in files)
        except OSError:
            return False
    for path in files:
        with open(path, "rb") as f:
            while f.read(16 * MIB):
                pass
    return True


def _mktorrent(source, output, piece, timeout):
    if os.path.exists(output):
        os.remove(output)
    argv = [MKTORRENT, "-l", str(piece.bit_length() - 1), "-t", str(THREADS), "-a",
            "http://127.0.0.1:1/announce", "-o", output, source]
    started = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, timeout=timeout)
    return time.monotonic() - started


def _read_once(files, timeout):
    """Every file read once, in order, into one reused buffer (no copy out, no hashing)."""
    buffer = bytearray(16 * MIB)
    view = memoryview(buffer)
    started = time.monotonic()
    for path in files:
        with open(path, "rb", buffering=0) as f:
            while f.readinto(view):
                pass
        if time.monotonic() - started > timeout:
            raise TimeoutError("reading the data took too long")
    return time.monotonic() - started
