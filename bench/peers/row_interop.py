"""Interop row: Quillmere downloads from and seeds to qbittorrent-nox,
transmission-daemon and aria2c on 127.0.0.1, one transfer per cell.

Cells: for each peer, Quillmere as the leecher and as the seeder, with v1, v2
and hybrid torrents, encryption required on both sides and optional on both
sides, plus a magnet link (v1, encryption optional) whose metadata the
leecher fetches from the seeder. Each cell has a torrent of its own (its own
file name, so its own info hash), a fresh profile of every client in its own
folder and one loopback tracker for the whole row; every process is ended by
its id when the cell is over. A cell is worth 1 when the leecher's file
equals the payload byte for byte within the cell's time-out, else 0 with the
reason in the notes. Formats a peer cannot read are not run; the notes say
why.

Quillmere runs as its real engine process (the built quillmere executable)
behind the bridge, driven by core_proxy_interop_bench with a loopback-only
configuration (no DHT, LSD, UPnP, NAT-PMP or PEX).
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time
import urllib.parse
import urllib.request

from . import bencode, torrents
from . import results as res
from .client_aria2 import Aria2Instance
from .client_qbittorrent import QbtInstance, _multipart
from .client_quillmere import loopback_config
from .client_transmission import Daemon
from .procs import wait_until
from .own_tracker import OwnTracker
from .tracker import free_loopback_port

PEERS = ["qbittorrent", "transmission", "aria2"]
DIRECTIONS = ["download", "seed"]  # Quillmere's role in the cell
FORMATS = [torrents.V1, torrents.V2, torrents.HYBRID]
ENCRYPTIONS = ["require", "prefer"]
MAGNET = "magnet"
PIECE_LENGTH = 256 * 1024
CELL_TIMEOUT_S = 150.0
POLL_S = 0.2

# Formats a peer cannot read, with the reason the notes give.
UNSUPPORTED = {
    ("transmission", torrents.V2): "transmission-daemon 3.00 reads v1 metadata only (no v2-only torrents)",
    ("aria2", torrents.V2): "aria2c 1.36 reads v1 metadata only (no v2-only torrents)",
    ("transmission", torrents.HYBRID): "transmission-daemon 3.00 refuses hybrid v1+v2 torrent files as "
                                       "\"invalid or corrupt\" (hybrid support came with 4.0)",
    ("aria2", torrents.HYBRID): "aria2c 1.36 has no v2 support and computes another SHA-1 than the info "
                                "dictionary's for a hybrid torrent, so it announces a swarm nobody else is in",
}
LABELS = {"qbittorrent": "qbittorrent-nox", "transmission": "transmission-daemon", "aria2": "aria2c"}
VERSION_COMMANDS = {"qbittorrent": ["/usr/bin/qbittorrent-nox", "--version"],
                    "transmission": ["/usr/bin/transmission-daemon", "-V"],
                    "aria2": ["/usr/bin/aria2c", "--version"]}
ENCRYPTION_WORDS = {"require": "required", "prefer": "optional"}


class CellFailed(RuntimeError):
    pass


# -- the cells ------------------------------------------------------------------------------

class Cell:
    def __init__(self, peer, direction, form, encryption):
        self.peer = peer
        self.direction = direction
        self.form = form  # v1, v2, hybrid or magnet (a v1 torrent handed to the leecher as a link)
        self.encryption = encryption
        self.slug = f"{peer}-{direction}-{form}-{encryption}"
        self.file_name = f"interop-{self.slug}.bin"

    @property
    def torrent_format(self):
        return torrents.V1 if self.form == MAGNET else self.form

    @property
    def column(self):
        if self.form == MAGNET:
            return f"magnet, enc. {ENCRYPTION_WORDS[self.encryption]}"
        return f"{self.form}, enc. {ENCRYPTION_WORDS[self.encryption]}"

    @property
    def metric(self):
        role = "Quillmere downloads from" if self.direction == "download" else "Quillmere seeds to"
        return f"{role} peer, {self.column} (1 = byte for byte)"


def all_cells():
    cells = []
    for peer in PEERS:
        for direction in DIRECTIONS:
            for form in FORMATS:
                for encryption in ENCRYPTIONS:
                    cells.append(Cell(peer, direction, form, encryption))
            cells.append(Cell(peer, direction, MAGNET, "prefer"))
    return cells


def matrix_columns():
    return [f"{f}, enc. {ENCRYPTION_WORDS[e]}" for f in FORMATS for e in ENCRYPTIONS] + \
        [f"magnet, enc. {ENCRYPTION_WORDS['prefer']}"]


class Prepared:
    """A cell's torrent on disk: its file, hashes and the hash the tracker and magnet use."""

    def __init__(self, cell, folder, payload_path):
        self.cell = cell
        self.torrent_path = os.path.join(folder, f"{cell.slug}.torrent")
        # The announce URL lies outside the info dictionary: the hashes are known before the tracker runs.
        self.meta, self.v1, self.v2 = torrents.make_versioned_torrent(
            payload_path, "http://127.0.0.1:1/announce", cell.torrent_format, piece_length=PIECE_LENGTH,
            name=cell.file_name)
        # A v2-only torrent meets its swarm under the first 20 bytes of its SHA-256 hash.
        self.tracker_hashes = [h for h in (self.v1, self.v2[:40] if self.v2 else None) if h]
        self.swarm_hash = self.tracker_hashes[0]

    def write(self, announce):
        meta = bencode.decode(self.meta)
        meta[b"announce"] = announce.encode()
        with open(self.torrent_path, "wb") as f:
            f.write(bencode.encode(meta))

    def magnet(self, announce):
        return (f"magnet:?xt=urn:btih:{self.v1}&dn={urllib.parse.quote(self.cell.file_name)}"
                f"&tr={urllib.parse.quote(announce, safe='')}")


# -- the sides of a transfer ----------------------------------------------------------------

def same_bytes(path, size, digest):
    try:
        if os.path.getsize(path) != size:
            return False
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).digest() == digest
    except OSError:
        return False


class QuillmereSide:
    """The program's engine process behind the bridge (core_proxy_interop_bench)."""

    label = "quillmere"

    def __init__(self, ctx, run_dir, encryption):
        self.ctx = ctx
        self.run_dir = os.path.join(run_dir, "quillmere")
        os.makedirs(self.run_dir)
        # The engine's folder is its portable root: a hard link of the built program
        # (a copy where linking is refused) keeps each cell's Data folder its own.
        self.exe = os.path.join(self.run_dir, "quillmere")
        try:
            os.link(ctx.quillmere_exe, self.exe)
        except OSError:
            shutil.copy2(ctx.quillmere_exe, self.exe)
        self.save_path = os.path.join(self.run_dir, "Downloads")
        os.makedirs(self.save_path)
        self.port = free_loopback_port()
        config = loopback_config(self.port, self.save_path)
        config["encryption"] = encryption
        self.config_path = os.path.join(self.run_dir, "config.json")
        with open(self.config_path, "w") as f:
            json.dump(config, f, indent=1)
        self.log_path = os.path.join(self.run_dir, "interop.out")
        self.proc = None

    def _start(self, save_path, target_args, extra):
        tool = self.ctx.tool("core_proxy_interop_bench")
        env = dict(os.environ)
        env.update({"XDG_CONFIG_HOME": os.path.join(self.run_dir, "xdg-config"),
                    "QUILLMERE_SERVICE_BASE": "http://127.0.0.1:9", "QT_QPA_PLATFORM": "offscreen"})
        self.save_path = save_path
        argv = [tool, "--engine-exe", self.exe, "--config", self.config_path, "--save-path", save_path,
                *target_args, "--timeout", str(CELL_TIMEOUT_S + 30), *extra]
        self.proc = self.ctx.processes.start(argv, env=env, cwd=self.run_dir, log_path=self.log_path)

    def output(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _check_alive(self):
        if self.proc.poll() is not None and "seeding" not in self.output().split():
            raise CellFailed(f"quillmere's engine side ended ({self.proc.returncode}): "
                             f"{self.output().strip()[-300:]}")

    def seed(self, prepared, data_dir):
        self._start(data_dir, ["--torrent", prepared.torrent_path], ["--seed"])

    def seeding(self):
        self._check_alive()
        return "seeding" in self.output().split("\n")

    def download(self, prepared, magnet):
        if magnet:
            self._start(self.save_path, ["--magnet", magnet], [])
        else:
            self._start(self.save_path, ["--torrent", prepared.torrent_path], [])

    def file_path(self, name):
        return os.path.join(self.save_path, name)

    def announce(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGUSR1)

    def status(self):
        lines = [line for line in self.output().splitlines() if line.strip()]
        return lines[-1] if lines else "no output"

    def stop(self):
        if self.proc is not None:
            self.ctx.processes.stop(self.proc, grace=10)
            self.proc = None


class QbtSide:
    label = "qbittorrent-nox"

    def __init__(self, ctx, run_dir, encryption):
        # Session\\Encryption: 0 prefers encryption, 1 requires it.
        self.encryption = 1 if encryption == "require" else 0
        outer = self

        class Instance(QbtInstance):
            def extra_settings(self):
                return {"BitTorrent": {"Session\\Encryption": str(outer.encryption)}}

        self.qbt = Instance(ctx, os.path.join(run_dir, "qbittorrent"), transport="tcp")
        self.qbt.start()
        prefs = json.loads(self.qbt.get("app/preferences"))
        if prefs.get("encryption") != self.encryption:
            raise CellFailed(f"qbittorrent-nox did not take encryption {self.encryption}: {prefs.get('encryption')}")

    def seed(self, prepared, data_dir):
        self.qbt.add_torrents([prepared.torrent_path], paused=False, save_path=data_dir)
        self.save_path = data_dir

    def _entry(self):
        self.qbt._check_alive()
        listed = json.loads(self.qbt.get("torrents/info"))
        return listed[0] if listed else {}

    def seeding(self):
        entry = self._entry()
        return entry.get("progress", 0) >= 1 and entry.get("state") in {"uploading", "stalledUP", "forcedUP"}

    def download(self, prepared, magnet):
        self.save_path = self.qbt.save_path
        if magnet:
            body, content_type = _multipart({"urls": magnet, "savepath": self.save_path, "paused": "false",
                                             "autoTMM": "false"}, [])
            request = urllib.request.Request(self.qbt._url("torrents/add"), data=body,
                                             headers={"Content-Type": content_type})
            with urllib.request.urlopen(request, timeout=30) as reply:
                answer = reply.read().decode().strip()
            if answer != "Ok.":
                raise CellFailed(f"qbittorrent-nox refused the magnet: {answer!r}")
        else:
            self.qbt.add_torrents([prepared.torrent_path], paused=False)

    def file_path(self, name):
        return os.path.join(self.save_path, name)

    def announce(self):
        pass

    def status(self):
        entry = self._entry()
        return (f"state {entry.get('state')} progress {entry.get('progress')} peers "
                f"{entry.get('num_leechs')}/{entry.get('num_seeds')}") if entry else "no torrent listed"

    def stop(self):
        self.qbt.stop()


class TransmissionSide:
    label = "transmission-daemon"

    def __init__(self, ctx, run_dir, encryption):
        # settings.json "encryption": 1 prefers encrypted peers, 2 requires them.
        folder = os.path.join(run_dir, "transmission")
        os.makedirs(folder)
        self.save_path = os.path.join(folder, "downloads")
        self.daemon = Daemon(ctx, folder, utp=False, download_dir=self.save_path,
                             extra_settings={"encryption": 2 if encryption == "require" else 1})
        self.torrent_id = None

    def seed(self, prepared, data_dir):
        self.torrent_id = self.daemon.add(prepared.torrent_path, paused=True, download_dir=data_dir)
        self.save_path = data_dir
        self.daemon.rpc.call("torrent-verify", {"ids": [self.torrent_id]})
        self.daemon.rpc.call("torrent-start", {"ids": [self.torrent_id]})

    def _torrent(self):
        if self.daemon.proc.poll() is not None:
            raise CellFailed(f"transmission-daemon exited with {self.daemon.proc.returncode}")
        return self.daemon.one(self.torrent_id, ["status", "percentDone", "error", "errorString",
                                                 "peersConnected", "trackerStats", "metadataPercentComplete"])

    def seeding(self):
        t = self._torrent()
        announced = any(s.get("lastAnnounceSucceeded") for s in t.get("trackerStats", []))
        return t.get("status") == 6 and t.get("percentDone", 0) >= 1 and announced

    def announced(self):
        t = self._torrent()
        return any(s.get("lastAnnounceSucceeded") for s in t.get("trackerStats", []))

    def connected(self):
        return self._torrent().get("peersConnected", 0) > 0

    def download(self, prepared, magnet):
        arguments = {"paused": False, "download-dir": self.save_path}
        if magnet:
            arguments["filename"] = magnet
            reply = self.daemon.rpc.call("torrent-add", arguments)
            added = reply.get("torrent-added") or reply.get("torrent-duplicate")
            if not added:
                raise CellFailed(f"transmission-daemon refused the magnet: {reply}")
            self.torrent_id = added["id"]
        else:
            self.torrent_id = self.daemon.add(prepared.torrent_path, paused=False, download_dir=self.save_path)

    def file_path(self, name):
        return os.path.join(self.save_path, name)

    def announce(self):
        pass

    def status(self):
        if self.torrent_id is None:
            return "no torrent"
        t = self._torrent()
        return (f"status {t.get('status')} done {t.get('percentDone')} metadata "
                f"{t.get('metadataPercentComplete')} peers {t.get('peersConnected')} {t.get('errorString') or ''}")

    def stop(self):
        self.daemon.stop()


class Aria2Side:
    label = "aria2c"

    def __init__(self, ctx, run_dir, encryption):
        require = encryption == "require"

        class Instance(Aria2Instance):
            def argv(self):
                # Both sides of a required-encryption cell refuse the plain hand-shake.
                crypto = ["--bt-require-crypto=true", "--bt-min-crypto-level=arc4"] if require else \
                    ["--bt-require-crypto=false"]
                return [a for a in super().argv() if a != "--seed-time=0"] + crypto

        self.aria = Instance(ctx, os.path.join(run_dir, "aria2"))
        self.aria.start()
        self.save_path = self.aria.save_path
        self.gid = None

    def seed(self, prepared, data_dir):
        with open(prepared.torrent_path, "rb") as f:
            encoded = base64.b64encode(f.read()).decode()
        self.save_path = data_dir
        # Complete data is checked, then seeded with no ratio or time limit for the cell's length.
        self.gid = self.aria.call("aria2.addTorrent", encoded, [],
                                  {"dir": data_dir, "check-integrity": "true", "seed-ratio": "0.0",
                                   "seed-time": str(int(CELL_TIMEOUT_S * 2))})

    def _status(self):
        self.aria._check_alive()
        return self.aria.call("aria2.tellStatus", self.gid, ["status", "completedLength", "totalLength",
                                                             "seeder", "connections", "errorMessage",
                                                             "followedBy"])

    def seeding(self):
        s = self._status()
        return s.get("status") == "active" and s.get("seeder") == "true"

    def download(self, prepared, magnet):
        options = {"dir": self.save_path, "seed-time": "0"}
        if magnet:
            self.gid = self.aria.call("aria2.addUri", [magnet], options)
        else:
            with open(prepared.torrent_path, "rb") as f:
                encoded = base64.b64encode(f.read()).decode()
            self.gid = self.aria.call("aria2.addTorrent", encoded, [], options)

    def file_path(self, name):
        return os.path.join(self.save_path, name)

    def announce(self):
        pass

    def status(self):
        if self.gid is None:
            return "no download"
        s = self._status()
        return (f"status {s.get('status')} {s.get('completedLength')}/{s.get('totalLength')} connections "
                f"{s.get('connections')} {s.get('errorMessage') or ''}").strip()

    def stop(self):
        self.aria.stop()


SIDES = {"qbittorrent": QbtSide, "transmission": TransmissionSide, "aria2": Aria2Side}


# -- the row --------------------------------------------------------------------------------

def run(ctx, results):
    for needed in (ctx.quillmere_exe, ctx.tool("core_proxy_interop_bench")):
        if not os.path.exists(needed):
            raise RuntimeError(f"{needed} is missing (build the quillmere and core_proxy_interop_bench targets)")
    folder = ctx.scratch("interop")
    size = getattr(ctx, "interop_mib", 4) * torrents.MIB
    payload_path = os.path.join(folder, "payload.bin")
    torrents.write_payload(payload_path, size, seed=28)
    with open(payload_path, "rb") as f:
        digest = hashlib.sha256(f.read()).digest()

    cells = all_cells()
    runnable = [c for c in cells if (c.peer, c.torrent_format) not in UNSUPPORTED]
    for (peer, form), reason in UNSUPPORTED.items():
        skipped = sum(1 for c in cells if (c.peer, c.torrent_format) == (peer, form))
        results.note(f"interop: {LABELS[peer]} with {form} torrents not run ({skipped} cells: both directions, "
                     f"encryption required and optional): {reason}")

    # One tracker for the row; every cell's torrent is whitelisted from the start.
    prepared = {c.slug: Prepared(c, folder, payload_path) for c in runnable}
    tracker = OwnTracker([h for p in prepared.values() for h in p.tracker_hashes])
    for p in prepared.values():
        p.write(tracker.announce_url)

    versions = {peer: _version(peer) for peer in PEERS}
    # The engine must answer within its start time-out: the first start does not also read the program from disk.
    with open(ctx.quillmere_exe, "rb") as f:
        while f.read(16 * torrents.MIB):
            pass
    outcome = {}
    try:
        for cell in runnable:
            value, reason, seconds = _run_cell(ctx, cell, prepared[cell.slug], payload_path, size, digest, tracker)
            outcome[cell.slug] = value
            subject = f"{LABELS[cell.peer]} {versions[cell.peer]}".strip()
            results.record("Interop", cell.metric, subject, value, unit="completed", better="higher", kind=res.PEER)
            word = "ok" if value else f"FAILED {reason}"
            print(f"   {cell.slug}: {word} ({seconds:.1f} s)", flush=True)
            if not value:
                results.note(f"interop: {LABELS[cell.peer]}, {cell.metric.split(' (')[0]}: 0, {reason}")
    finally:
        tracker.stop()

    results.note("interop: one loopback tracker that leaves the asking peer out of its replies (bench/peers/"
                 "own_tracker.py: with opentracker, which hands every peer its own address, Quillmere's engine "
                 "dials itself at 127.0.0.1 and then refuses every client at that address), every client with a fresh profile on 127.0.0.1 (DHT, LSD, UPnP, "
                 f"NAT-PMP and PEX off), a {size // torrents.MIB} MiB payload in {PIECE_LENGTH // 1024} KiB pieces, "
                 f"each cell bounded by {CELL_TIMEOUT_S:.0f} s; 1 = the leecher's file equals the payload byte for "
                 "byte. Quillmere is its engine process behind the bridge (core_proxy_interop_bench). "
                 "transmission-daemon never dials a loopback peer a tracker names, so Quillmere announces again "
                 "once it has announced and dials it. "
                 "Magnet cells: the leecher gets only the link and fetches the metadata from the seeder.")
    results.note("interop matrix (1 completed, 0 failed, - not run):\n\n" + _matrix(cells, outcome, versions))


def _run_cell(ctx, cell, prepared, payload_path, size, digest, tracker):
    run_dir = os.path.join(ctx.work_dir, "interop", "runs", cell.slug)
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    data_dir = os.path.join(run_dir, "seed-data")
    os.makedirs(data_dir)
    try:
        os.link(payload_path, os.path.join(data_dir, cell.file_name))
    except OSError:
        shutil.copy2(payload_path, os.path.join(data_dir, cell.file_name))

    started = time.monotonic()
    deadline = started + CELL_TIMEOUT_S
    sides = []
    leecher = None
    try:
        peer = SIDES[cell.peer](ctx, run_dir, cell.encryption)
        sides.append(peer)
        quillmere = QuillmereSide(ctx, run_dir, cell.encryption)
        sides.append(quillmere)
        seeder, leecher = (peer, quillmere) if cell.direction == "download" else (quillmere, peer)

        seeder.seed(prepared, data_dir)
        _wait(lambda: seeder.seeding() and tracker.seeders(prepared.swarm_hash) >= 1, deadline,
              f"{seeder.label} to check the data and announce as a seeder", seeder)
        magnet = prepared.magnet(tracker.announce_url) if cell.form == MAGNET else None
        leecher.download(prepared, magnet)
        target = leecher.file_path(cell.file_name)
        dial = {"last": 0.0}

        def done():
            if isinstance(leecher, QuillmereSide) and leecher.proc.poll() not in (None, 0):
                raise CellFailed(f"quillmere's engine side ended ({leecher.proc.returncode}): {leecher.status()}")
            # transmission-daemon accepts loopback peers but never dials them: once it has
            # announced, Quillmere's seeder announces again and dials it.
            if isinstance(leecher, TransmissionSide) and time.monotonic() - dial["last"] > 1.0:
                if leecher.announced() and not leecher.connected():
                    seeder.announce()
                    dial["last"] = time.monotonic()
            return same_bytes(target, size, digest)

        _wait(done, deadline, f"{leecher.label} to hold the whole file", leecher)
        return 1, "", time.monotonic() - started
    except Exception as error:  # a failed cell is a 0 with its reason, never the end of the row
        reason = str(error)
        if leecher is not None and not isinstance(error, CellFailed):
            try:
                reason += f"; leecher: {leecher.status()}"
            except Exception as status_error:  # the status is a courtesy
                reason += f"; leecher status unavailable ({status_error})"
        return 0, reason, time.monotonic() - started
    finally:
        for side in reversed(sides):
            side.stop()
        _remove_payload_copies(run_dir)


def _wait(predicate, deadline, what, side):
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        raise TimeoutError(f"no time left for {what}")
    try:
        wait_until(predicate, remaining, POLL_S, what)
    except TimeoutError:
        try:
            state = side.status()
        except Exception as status_error:  # the status is a courtesy
            state = f"status unavailable ({status_error})"
        raise CellFailed(f"timed out after {CELL_TIMEOUT_S:.0f} s waiting for {what} ({state})") from None


def _version(peer):
    try:
        done = subprocess.run(VERSION_COMMANDS[peer], capture_output=True, text=True, timeout=10)
        out = done.stdout + " " + done.stderr  # transmission-daemon -V answers on stderr
    except (OSError, subprocess.SubprocessError):
        return ""
    for word in out.split():
        cleaned = word.lstrip("v")
        if cleaned[:1].isdigit():
            return cleaned
    return ""


def _matrix(cells, outcome, versions):
    columns = matrix_columns()
    lines = ["| Peer | Quillmere | " + " | ".join(columns) + " |", "|---|---|" + "---|" * len(columns)]
    for peer in PEERS:
        for direction in DIRECTIONS:
            row = {}
            for cell in cells:
                if cell.peer == peer and cell.direction == direction:
                    row[cell.column] = str(outcome[cell.slug]) if cell.slug in outcome else "-"
            role = "downloads" if direction == "download" else "seeds"
            name = f"{LABELS[peer]} {versions.get(peer, '')}".strip()
            lines.append(f"| {name} | {role} | " + " | ".join(row.get(c, "-") for c in columns) + " |")
    return "\n".join(lines)


def _remove_payload_copies(folder, limit=torrents.MIB):
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            try:
                if os.path.getsize(path) >= limit:
                    os.remove(path)
            except OSError:
                pass
