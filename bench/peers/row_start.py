"""Start: launch until the window has drawn all N saved torrents (Quillmere;
the first rows, drawn after the restore's first batch, are timed too) or
until the Web API lists all N (qbittorrent-nox)."""
from . import many_torrents
from .results import PEER, QUILLMERE


def run(ctx, results):
    runs = many_torrents.start_and_memory_runs(ctx, results)
    metric = f"start with {ctx.torrent_count} saved torrents"
    for name, values in runs.items():
        kind = QUILLMERE if name == many_torrents.QUILLMERE else PEER
        for value in values:
            results.record("Start", metric, name, value["start_seconds"], unit="s", better="lower", kind=kind)
            if "first_rows_seconds" in value:
                results.record("Start", f"first rows drawn, {ctx.torrent_count} saved torrents", name,
                               value["first_rows_seconds"], unit="s", better="lower", kind=kind)
