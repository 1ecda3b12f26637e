"""Relink: a download folder of 1,000 small torrents moved elsewhere, a share
of their own folders renamed, decoys of the right names and sizes waiting in
a folder the search visits (the relink_bench program, which runs the
restore's search for every torrent from its old folder), and one
existing-data search for a torrent among 10,000 other files. A wrong relink
fails the row."""
import re
import subprocess

from .results import QUILLMERE

TORRENTS = 1000
FILES = 10000


def run(ctx, results):
    for run_index in range(ctx.runs):
        print(f"   relink: {TORRENTS} torrents, run {run_index + 1}/{ctx.runs}", flush=True)
        done = subprocess.run([ctx.tool("relink_bench"), "--torrents", str(TORRENTS), "--files", str(FILES),
                               "--work", ctx.scratch("relink", "work")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=ctx.timeout_s)
        relink = re.search(r"^relink .*relinked=(\d+) missed=(\d+) wrong=(\d+) seconds=([0-9.]+) share=([0-9.]+)$",
                           done.stdout, re.M)
        search = re.search(r"^search files=(\d+) found=(\d) ms=([0-9.]+)$", done.stdout, re.M)
        if not relink or not search:
            raise RuntimeError(f"relink_bench gave no figures ({done.returncode}): {done.stderr[-400:]}")
        if int(relink.group(3)) > 0:
            raise RuntimeError(f"relink_bench relinked {relink.group(3)} torrents to wrong data")
        if search.group(2) != "1":
            raise RuntimeError("the existing-data search did not find the torrent among the other files")
        results.record("Relink", f"share relinked, {TORRENTS} torrents of a moved folder", "quillmere",
                       100.0 * float(relink.group(5)), unit="%", better="higher", kind=QUILLMERE)
        results.record("Relink", f"time to relink {TORRENTS} torrents", "quillmere", float(relink.group(4)),
                       unit="s", better="lower", kind=QUILLMERE)
        results.record("Relink", f"existing-data search among {FILES} files", "quillmere", float(search.group(3)),
                       unit="ms", better="lower", kind=QUILLMERE)
