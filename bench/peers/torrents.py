"""Benchmark data: payload files and the .torrent files that describe them."""
import hashlib
import os

from . import bencode

MIB = 1024 * 1024


def write_payload(path, size_bytes, seed=1):
    """Writes `size_bytes` of incompressible bytes (a SHA-256 counter stream); kept when it exists."""
    if os.path.exists(path) and os.path.getsize(path) == size_bytes:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = 4 * MIB
    written = 0
    counter = 0
    with open(path + ".part", "wb") as f:
        while written < size_bytes:
            chunk = bytearray()
            while len(chunk) < block:
                chunk += hashlib.sha256(b"%d:%d" % (seed, counter)).digest() * 64
                counter += 1
            chunk = bytes(chunk[:min(block, size_bytes - written)])
            f.write(chunk)
            written += len(chunk)
    os.replace(path + ".part", path)


def make_torrent(payload_path, announce, piece_length=4 * MIB, name=None, private=False):
    """Returns (torrent_bytes, info_hash_hex) of a single-file torrent over `payload_path`."""
    pieces = bytearray()
    with open(payload_path, "rb") as f:
        while True:
            piece = f.read(piece_length)
            if not piece:
                break
            pieces += hashlib.sha1(piece).digest()
    info = {
        "length": os.path.getsize(payload_path),
        "name": name or os.path.basename(payload_path),
        "piece length": piece_length,
        "pieces": bytes(pieces),
    }
    if private:
        info["private"] = 1
    encoded_info = bencode.encode(info)
    meta = {"announce": announce, "info": info}
    return bencode.encode(meta), hashlib.sha1(encoded_info).hexdigest()


def small_torrents(folder, count, announce, size_bytes=16 * 1024):
    """`count` distinct tiny single-file torrents (no payload on disk); returns [(path, info_hash)]."""
    os.makedirs(folder, exist_ok=True)
    made = []
    piece_length = 16 * 1024
    for index in range(count):
        name = f"bench-{index:05d}.bin"
        # The bytes of file `index` are never written: only its piece hashes matter here.
        data = hashlib.sha256(b"small:%d" % index).digest() * (size_bytes // 32)
        pieces = b"".join(hashlib.sha1(data[i:i + piece_length]).digest()
                          for i in range(0, len(data), piece_length))
        info = {"length": len(data), "name": name, "piece length": piece_length, "pieces": pieces}
        meta = bencode.encode({"announce": announce, "info": info})
        info_hash = hashlib.sha1(bencode.encode(info)).hexdigest()
        path = os.path.join(folder, f"{index:05d}.torrent")
        with open(path, "wb") as f:
            f.write(meta)
        made.append((path, info_hash))
    return made
