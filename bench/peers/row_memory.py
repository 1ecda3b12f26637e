"""Memory with N saved torrents: peak and steady (STEADY_AFTER_S, 15 s, after start) resident
memory of the whole process tree (Quillmere: window + engine), anonymous
memory apart from file-backed pages."""
from . import many_torrents
from .results import PEER, QUILLMERE

METRICS = [
    ("peak_anon_mib", "peak anonymous"),
    ("steady_anon_mib", "steady anonymous"),
    ("peak_rss_mib", "peak resident"),
    ("steady_rss_mib", "steady resident"),
    ("steady_file_mib", "steady file-backed"),
    ("window_anon_mib", "steady anonymous, window process"),
    ("engine_anon_mib", "steady anonymous, engine process"),
]


def run(ctx, results):
    runs = many_torrents.start_and_memory_runs(ctx, results)
    for key, label in METRICS:
        for name, values in runs.items():
            kind = QUILLMERE if name == many_torrents.QUILLMERE else PEER
            for value in values:
                if key in value:
                    results.record("Memory", f"{label}, {ctx.torrent_count} torrents", name, value[key],
                                   unit="MiB", better="lower", kind=kind)
    for name, values in runs.items():
        for value in values:
            if "engine_anon_kib_per_torrent" in value:
                results.record("Memory", f"engine anonymous per torrent, {ctx.torrent_count} torrents", name,
                               value["engine_anon_kib_per_torrent"], unit="KiB", better="lower",
                               kind=QUILLMERE if name == many_torrents.QUILLMERE else PEER)
