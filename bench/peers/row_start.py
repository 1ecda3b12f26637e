"""Start: launch until the window has drawn all N saved torrents (Quillmere;
the first rows, drawn after the restore's first batch, are timed too), until
the Web API lists all N (qbittorrent-nox and the desktop qBittorrent) or until
the RPC inside the window lists all N (transmission-qt)."""
from . import many_torrents
from .results import PEER, QUILLMERE
from .row_tick import PHASE_SHARE, period_ms


def run(ctx, results):
    runs = many_torrents.start_and_memory_runs(ctx, results)
    metric = f"start with {ctx.torrent_count} saved torrents"
    if many_torrents.QBITTORRENT_DESKTOP in runs or many_torrents.TRANSMISSION_QT in runs:
        results.note("start: the desktop qBittorrent and transmission-qt draw on an Xvfb display of their own (its "
                     "memory is not counted); their end is the listing of all N torrents by their Web API / RPC, "
                     "not a drawn row. transmission-qt cannot be asked to quit, so its first session ends by SIGTERM "
                     "and its timed start restores the N paused torrents from its .torrent copies without resume "
                     "files.")
    for name, values in runs.items():
        kind = QUILLMERE if name == many_torrents.QUILLMERE else PEER
        for value in values:
            results.record("Start", metric, name, value["start_seconds"], unit="s", better="lower", kind=kind)
            if "quit_seconds" in value:
                results.record("Start", f"orderly quit with {ctx.torrent_count} torrents", name,
                               value["quit_seconds"], unit="s", better="lower", kind=kind)
            for phase, label in (("restore", "the restore"), ("running", "ticks and saves after it"),
                                 ("quit", "the quit")):
                key = f"held_{phase}_ms"
                if key in value:
                    results.record("Start", f"longest window-thread hold, {label}, {ctx.torrent_count} torrents",
                                   name, value[key], unit="ms", better="lower", kind=kind)
            if "first_rows_seconds" in value:
                results.record("Start", f"first rows drawn, {ctx.torrent_count} saved torrents", name,
                               value["first_rows_seconds"], unit="s", better="lower", kind=kind)
    if many_torrents.QUILLMERE in runs:
        bound = period_ms(ctx.torrent_count) * PHASE_SHARE
        for label in ("the restore", "ticks and saves after it", "the quit"):
            results.limit("Start", f"longest window-thread hold, {label}, {ctx.torrent_count} torrents",
                          "5% of the period", bound, unit="ms", better="lower")
