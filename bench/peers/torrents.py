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


BLOCK = 16 * 1024
V1, V2, HYBRID = "v1", "v2", "hybrid"


def _merkle_root(leaves, count):
    """Root of a SHA-256 tree over `leaves` padded with zero hashes to `count` (a power of two)."""
    layer = list(leaves) + [bytes(32)] * (count - len(leaves))
    while len(layer) > 1:
        layer = [hashlib.sha256(layer[i] + layer[i + 1]).digest() for i in range(0, len(layer), 2)]
    return layer[0]


def _v2_tree(data, piece_length):
    """(pieces root, piece layer) of one file's bytes, piece layer empty for a file of one piece."""
    leaves = [hashlib.sha256(data[i:i + BLOCK]).digest() for i in range(0, len(data), BLOCK)]
    per_piece = piece_length // BLOCK
    if len(data) <= piece_length:
        count = 1
        while count < len(leaves):
            count *= 2
        return _merkle_root(leaves, count), b""
    layer = [_merkle_root(leaves[i:i + per_piece], per_piece) for i in range(0, len(leaves), per_piece)]
    count = 1
    while count < len(layer):
        count *= 2
    pad = _merkle_root([], per_piece)
    return _merkle_root(layer + [pad] * (count - len(layer)), count), b"".join(layer)


def make_versioned_torrent(payload_path, announce, kind, piece_length=256 * 1024, name=None):
    """A single-file torrent over `payload_path` in the v1, v2 or hybrid format.

    Returns (torrent_bytes, v1_hash_hex or None, v2_hash_hex or None); the v2 hash is the
    full SHA-256 of the info dictionary (trackers and magnet links of v1 clients carry its
    first 20 bytes)."""
    if kind not in (V1, V2, HYBRID):
        raise ValueError(f"unknown torrent format {kind}")
    if piece_length < BLOCK or piece_length & (piece_length - 1):
        raise ValueError("the piece length must be a power of two of at least 16 KiB")
    with open(payload_path, "rb") as f:
        data = f.read()
    name = name or os.path.basename(payload_path)
    info = {"name": name, "piece length": piece_length}
    meta = {"announce": announce}
    if kind in (V1, HYBRID):
        info["length"] = len(data)
        info["pieces"] = b"".join(hashlib.sha1(data[i:i + piece_length]).digest()
                                  for i in range(0, len(data), piece_length))
    if kind in (V2, HYBRID):
        root, layer = _v2_tree(data, piece_length)
        info["meta version"] = 2
        info["file tree"] = {name: {"": {"length": len(data), "pieces root": root}}}
        if layer:
            meta["piece layers"] = {root: layer}
    encoded_info = bencode.encode(info)
    meta["info"] = info
    v1 = hashlib.sha1(encoded_info).hexdigest() if kind in (V1, HYBRID) else None
    v2 = hashlib.sha256(encoded_info).hexdigest() if kind in (V2, HYBRID) else None
    return bencode.encode(meta), v1, v2
