"""Import row: the import of other clients' profiles (the client_import_bench
program). For qbittorrent-nox and for transmission-daemon, a profile the real
client made of N complete tiny torrents (on loopback, DHT/LSD/UPnP/NAT-PMP/PEX
off) is imported into a fresh engine and library: the time to import all of
them, the time until every one seeds, the share that started from the
client's own pieces without a full recheck and the bytes downloaded again
(any byte fails the row). The same torrents imported from their .torrent
files alone (the data-folder search and a full check) are the comparison."""
import re
import subprocess

from .results import QUILLMERE

LINE = re.compile(r"^import client=(\w+) source=(\w+) torrents=(\d+) added=(\d+) import_s=([0-9.]+) "
                  r"seeding_s=([0-9.]+) seeding=(\d+) no_recheck=(\d+) downloaded=(-?\d+)$", re.M)
SOURCES = {"resume": "profile", "torrent_files": ".torrent files only"}


def run(ctx, results):
    count = ctx.import_count
    for run_index in range(ctx.runs):
        print(f"   import: {count} torrents per client, run {run_index + 1}/{ctx.runs}", flush=True)
        # Making the profiles checks every torrent in each client, one after another.
        done = subprocess.run([ctx.tool("client_import_bench"), "--count", str(count),
                               "--work", ctx.scratch("import")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=ctx.timeout_s + 4 * (300 + count))
        lines = LINE.findall(done.stdout)
        if len(lines) != 4:
            raise RuntimeError(f"client_import_bench gave {len(lines)} of 4 figures ({done.returncode}): "
                               f"{done.stderr[-600:]}")
        failed = []
        for client, source, torrents, added, import_s, seeding_s, seeding, no_recheck, downloaded in lines:
            label = f"{client} {SOURCES.get(source, source)}"
            total = int(torrents)
            results.record("Import", f"time to import {total} torrents, {label}", "quillmere", float(import_s),
                           unit="s", better="lower", kind=QUILLMERE)
            results.record("Import", f"time until all {total} seed, {label}", "quillmere", float(seeding_s),
                           unit="s", better="lower", kind=QUILLMERE)
            results.record("Import", f"share without a full recheck, {label}", "quillmere",
                           100.0 * int(no_recheck) / total, unit="%", better="higher", kind=QUILLMERE)
            results.record("Import", f"bytes downloaded again, {label}", "quillmere", int(downloaded),
                           unit="B", better="lower", kind=QUILLMERE)
            if int(added) != total or int(seeding) != total or int(downloaded) != 0:
                failed.append(f"{label}: {added} added, {seeding} seeding, {downloaded} B downloaded")
        if failed or done.returncode != 0:
            raise RuntimeError("import: " + ("; ".join(failed) or f"client_import_bench ended {done.returncode}"))
