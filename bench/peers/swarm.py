"""What the download and recheck rows share: the payload's torrent, the
loopback tracker, the seeder, lazily loaded client modules and the page cache."""
import hashlib
import importlib
import os
import subprocess

from . import bencode, torrents
from .tracker import Tracker

PIECE_LENGTH = 4 * torrents.MIB


class Swarm:
    """One torrent on loopback: what a client's download() gets."""

    def __init__(self, payload_path, size, torrent_path, info_hash, tracker, seeder=None):
        self.payload_path = payload_path
        self.size = size
        self.torrent_path = torrent_path
        self.info_hash = info_hash
        self.tracker = tracker
        self.seeder = seeder  # the Seeder (its .announce() makes it dial leechers)

    @property
    def seeder_port(self):
        return self.seeder.port if self.seeder else None


def payload_torrent(ctx, folder, size_mib=None):
    """The payload (ctx.size_mib unless given), a tracker that whitelists it and its .torrent
    announcing to that tracker.

    Returns (payload_path, size, torrent_path, info_hash, tracker). The piece
    hashes are computed once per payload and kept beside it."""
    payload_path, size = ctx.payload(size_mib)
    info_cache = f"{payload_path}.{PIECE_LENGTH // torrents.MIB}MiB.info"
    info = None
    if os.path.exists(info_cache) and os.path.getmtime(info_cache) >= os.path.getmtime(payload_path):
        with open(info_cache, "rb") as f:
            try:
                info = bencode.decode(f.read())
            except ValueError:
                info = None
    if info is None:
        meta, _ = torrents.make_torrent(payload_path, "http://127.0.0.1:1/announce", piece_length=PIECE_LENGTH)
        info = bencode.decode(meta)[b"info"]
        with open(info_cache + ".part", "wb") as f:
            f.write(bencode.encode(info))
        os.replace(info_cache + ".part", info_cache)
    info_hash = hashlib.sha1(bencode.encode(info)).hexdigest()
    tracker = Tracker(ctx.processes, [info_hash], ctx.log_dir)
    os.makedirs(folder, exist_ok=True)
    torrent_path = os.path.join(folder, "payload.torrent")
    with open(torrent_path, "wb") as f:
        f.write(bencode.encode({"announce": tracker.announce_url, "info": info}))
    return payload_path, size, torrent_path, info_hash, tracker


def client_module(name, results, row):
    """bench.peers.client_<name>, or None (with a note) when it is missing or broken."""
    try:
        return importlib.import_module(f".client_{name}", __package__)
    except Exception as error:  # a client that cannot load must not take the row down
        results.note(f"{row}: {name} skipped, its client module did not load ({type(error).__name__}: {error})")
        return None


def evict_from_page_cache(path):
    """Drops the file's pages from the page cache; returns True when none stay resident."""
    os.sync()
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    return 0.0 <= resident_fraction(path) < 0.01


def resident_fraction(path):
    """Share of the file's bytes in the page cache, as util-linux `fincore` reports it (-1 if unknown)."""
    try:
        out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                             capture_output=True, text=True, timeout=60, check=True).stdout.split()
        size = os.path.getsize(path)
        return int(out[0]) / size if out and size else 0.0
    except (OSError, ValueError, subprocess.SubprocessError):
        return -1.0
