"""transmission-daemon as a peer of the benchmarks, driven over its RPC.

Each measurement starts its own daemon (`transmission-daemon -f -g DIR`) with
a fresh settings.json in the run folder: DHT, LPD, PEX and port forwarding
off, peers and RPC bound to loopback, no blocklist, no speed limits, uTP only
with transport "both". Everything else is the daemon's default (cache size,
preallocation, encryption "preferred").

transmission-daemon 3.00 never dials a peer at 127.x.x.x that a tracker names
(it treats loopback as a "martian" address); it does accept incoming ones. So
after it has announced, the seeder is asked to announce too (swarm.seeder)
and dials it. The download clock includes that hand-shake.
"""
import base64
import http.client
import json
import os
import shutil
import time

from .procs import cpu_seconds, wait_until
from .tracker import free_loopback_port

DAEMON = "/usr/bin/transmission-daemon"

# Status codes of the RPC `status` field.
STOPPED, CHECK_WAIT, CHECK, DOWNLOAD_WAIT, DOWNLOAD, SEED_WAIT, SEED = range(7)

# What a client's main torrent list shows for every torrent (the full status query).
LIST_FIELDS = [
    "id", "hashString", "name", "status", "error", "errorString", "percentDone", "recheckProgress",
    "rateDownload", "rateUpload", "eta", "sizeWhenDone", "totalSize", "leftUntilDone", "haveValid",
    "uploadedEver", "downloadedEver", "uploadRatio", "peersConnected", "peersSendingToUs",
    "peersGettingFromUs", "queuePosition", "addedDate", "doneDate", "activityDate", "isFinished",
    "isStalled", "downloadDir", "labels", "metadataPercentComplete",
]

SNAPSHOT_SAMPLES = 10


class RpcError(RuntimeError):
    pass


class Rpc:
    """JSON-RPC over one kept-alive HTTP connection, with the session-id hand-shake."""

    def __init__(self, port):
        self.port = port
        self.session_id = ""
        self.conn = None

    def _connection(self):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        return self.conn

    def call(self, method, arguments=None):
        reply = json.loads(self.call_raw(method, arguments))
        if reply.get("result") != "success":
            raise RpcError(f"{method}: {reply.get('result')}")
        return reply.get("arguments", {})

    def call_raw(self, method, arguments=None):
        """The reply's bytes, unparsed."""
        body = json.dumps({"method": method, "arguments": arguments or {}}).encode()
        for _ in range(3):
            conn = self._connection()
            try:
                conn.request("POST", "/transmission/rpc", body=body,
                             headers={"X-Transmission-Session-Id": self.session_id,
                                      "Content-Type": "application/json"})
                response = conn.getresponse()
                data = response.read()
            except (OSError, http.client.HTTPException):
                self.close()
                raise
            if response.status == 409:
                self.session_id = response.getheader("X-Transmission-Session-Id", "")
                continue
            if response.status != 200:
                raise RpcError(f"{method}: HTTP {response.status}")
            return data
        raise RpcError(f"{method}: no session id accepted")

    def answers(self):
        try:
            self.call("session-get", {"fields": ["version"]})
            return True
        except (OSError, http.client.HTTPException, RpcError, ValueError):
            return False

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def loopback_settings(*, rpc_port, peer_port, download_dir, utp):
    """settings.json of a session that peers and answers RPC on loopback only, with DHT, LPD,
    PEX and port forwarding off (transmission-daemon here, the Qt client's session too)."""
    return {
        "dht-enabled": False,
        "lpd-enabled": False,
        "pex-enabled": False,
        "port-forwarding-enabled": False,
        "utp-enabled": bool(utp),
        "bind-address-ipv4": "127.0.0.1",
        "bind-address-ipv6": "::1",
        "peer-port": peer_port,
        "peer-port-random-on-start": False,
        "rpc-enabled": True,
        "rpc-bind-address": "127.0.0.1",
        "rpc-port": rpc_port,
        "rpc-whitelist-enabled": True,
        "rpc-whitelist": "127.0.0.1",
        "rpc-authentication-required": False,
        "download-dir": download_dir,
        "incomplete-dir-enabled": False,
        "watch-dir-enabled": False,
        "blocklist-enabled": False,
        "speed-limit-down-enabled": False,
        "speed-limit-up-enabled": False,
        "alt-speed-enabled": False,
        "ratio-limit-enabled": False,
        "idle-seeding-limit-enabled": False,
        "queue-stalled-enabled": False,
        # Paused torrents stay quiet: no scrapes of 2,000 stopped torrents.
        "scrape-paused-torrents-enabled": False,
        # The complete payload of the recheck row is read in place, never renamed.
        "rename-partial-files": False,
        "start-added-torrents": True,
        "trash-original-torrent-files": False,
        "message-level": 1,
    }


class Daemon:
    """One transmission-daemon with its own config folder; stop() ends it by pid."""

    def __init__(self, ctx, run_dir, *, utp, download_dir, extra_settings=None):
        if not os.path.exists(DAEMON):
            raise RuntimeError("transmission-daemon is not installed (scripts/install-deps.sh --bench)")
        self.ctx = ctx
        self.config_dir = os.path.join(run_dir, "transmission-config")
        shutil.rmtree(self.config_dir, ignore_errors=True)
        os.makedirs(self.config_dir)
        os.makedirs(download_dir, exist_ok=True)
        self.rpc_port = free_loopback_port()
        self.peer_port = free_loopback_port()
        settings = loopback_settings(rpc_port=self.rpc_port, peer_port=self.peer_port,
                                     download_dir=download_dir, utp=utp)
        settings.update(extra_settings or {})
        with open(os.path.join(self.config_dir, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)
        self.proc = ctx.processes.start(
            [DAEMON, "-f", "-g", self.config_dir],
            log_path=os.path.join(ctx.log_dir, "transmission-daemon.log"))
        self.rpc = Rpc(self.rpc_port)
        try:
            wait_until(self._answers, 30, interval=0.05, what="transmission-daemon's RPC")
        except Exception:
            self.stop()
            raise

    def _answers(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"transmission-daemon exited with {self.proc.returncode}")
        return self.rpc.answers()

    def add(self, torrent_path, *, paused, download_dir=None):
        with open(torrent_path, "rb") as f:
            metainfo = base64.b64encode(f.read()).decode()
        arguments = {"metainfo": metainfo, "paused": paused}
        if download_dir:
            arguments["download-dir"] = download_dir
        reply = self.rpc.call("torrent-add", arguments)
        added = reply.get("torrent-added") or reply.get("torrent-duplicate")
        if not added:
            raise RpcError(f"torrent-add of {torrent_path} returned {reply}")
        return added["id"]

    def get(self, ids, fields):
        arguments = {"fields": fields}
        if ids is not None:
            arguments["ids"] = ids
        return self.rpc.call("torrent-get", arguments).get("torrents", [])

    def one(self, torrent_id, fields):
        torrents = self.get([torrent_id], fields)
        if not torrents:
            raise RpcError(f"torrent {torrent_id} is gone")
        return torrents[0]

    def cpu_seconds(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        self.rpc.close()
        self.ctx.processes.stop(self.proc)


def _raise_on_local_error(torrent):
    # error 3 is a local (disk) error; 1 and 2 are tracker warnings/errors.
    if torrent.get("error") == 3:
        raise RuntimeError(f"transmission: {torrent.get('errorString')}")


def _dial_from_seeder(daemon, torrent_id, swarm, deadline):
    """Gets the seeder to dial the daemon once the daemon has announced."""
    seeder = getattr(swarm, "seeder", None)
    if seeder is None:
        return
    last_signal = None
    while time.monotonic() < deadline:
        t = daemon.one(torrent_id, ["peersConnected", "percentDone", "trackerStats", "error", "errorString"])
        _raise_on_local_error(t)
        if t.get("peersConnected", 0) > 0 or t.get("percentDone", 0) >= 1:
            return
        announced = any(s.get("lastAnnounceSucceeded") for s in t.get("trackerStats", []))
        if announced and (last_signal is None or time.monotonic() - last_signal > 1.0):
            seeder.announce()
            last_signal = time.monotonic()
        time.sleep(0.02)
    raise TimeoutError("transmission-daemon got no peer")


def download(ctx, swarm, run_dir, transport):
    """Seconds and CPU seconds of transmission-daemon downloading the swarm's torrent.

    Ends when the RPC reports percentDone 1 (every piece verified on arrival)."""
    daemon = Daemon(ctx, run_dir, utp=transport == "both", download_dir=os.path.join(run_dir, "downloads"))
    try:
        cpu_before = daemon.cpu_seconds()
        started = time.monotonic()
        deadline = started + ctx.timeout_s
        torrent_id = daemon.add(swarm.torrent_path, paused=False)
        _dial_from_seeder(daemon, torrent_id, swarm, min(deadline, started + 60))

        def done():
            t = daemon.one(torrent_id, ["percentDone", "error", "errorString"])
            _raise_on_local_error(t)
            return t.get("percentDone", 0) >= 1

        wait_until(done, max(1.0, deadline - time.monotonic()), interval=0.05, what="transmission's download")
        seconds = time.monotonic() - started
        return {"seconds": seconds, "cpu_seconds": daemon.cpu_seconds() - cpu_before}
    finally:
        daemon.stop()


def recheck(ctx, payload_path, torrent_path, info_hash, run_dir):
    """Seconds of transmission-daemon verifying the complete payload in place.

    The daemon verifies existing data as soon as the torrent is added (even
    stopped), so the add is the ask: the clock runs from torrent-add until every
    byte is valid. Should it not start checking by itself, torrent-verify asks."""
    folder = os.path.dirname(os.path.abspath(payload_path))
    daemon = Daemon(ctx, run_dir, utp=False, download_dir=folder)
    try:
        fields = ["status", "haveValid", "sizeWhenDone", "recheckProgress", "error", "errorString"]
        started = time.monotonic()
        torrent_id = daemon.add(torrent_path, paused=True, download_dir=folder)
        state = {"checked": False, "asked": False}

        def verified():
            t = daemon.one(torrent_id, fields)
            _raise_on_local_error(t)
            checking = t.get("status") in (CHECK_WAIT, CHECK)
            state["checked"] = state["checked"] or checking or t.get("haveValid", 0) > 0
            size = t.get("sizeWhenDone", 0)
            if not checking and size > 0 and t.get("haveValid", 0) >= size:
                return True
            elapsed = time.monotonic() - started
            if not checking and not state["checked"] and not state["asked"] and elapsed > 2:
                daemon.rpc.call("torrent-verify", {"ids": [torrent_id]})
                state["asked"] = True
            elif not checking and state["checked"] and elapsed > 5:
                raise RuntimeError(f"transmission's check ended with {t.get('haveValid')} of {size} bytes valid")
            return False

        wait_until(verified, ctx.timeout_s, interval=0.02, what="transmission's recheck")
        return {"seconds": time.monotonic() - started}
    finally:
        daemon.stop()


def snapshot(ctx, torrent_files, run_dir):
    """Milliseconds of full `torrent-get` calls (every torrent, the list's fields) with all torrents paused.

    Each sample runs from sending the request until the whole reply is read;
    decoding the JSON here afterwards is not counted."""
    daemon = Daemon(ctx, run_dir, utp=False, download_dir=os.path.join(run_dir, "downloads"))
    try:
        for path, _ in torrent_files:
            daemon.add(path, paused=True)
        wait_until(lambda: len(daemon.get(None, ["id"])) >= len(torrent_files), 120,
                   what="transmission to list every torrent")
        daemon.get(None, LIST_FIELDS)  # the first call pays for warming up
        samples = []
        for _ in range(SNAPSHOT_SAMPLES):
            started = time.perf_counter()
            raw = daemon.rpc.call_raw("torrent-get", {"fields": LIST_FIELDS})
            samples.append((time.perf_counter() - started) * 1000.0)
            torrents = json.loads(raw).get("arguments", {}).get("torrents", [])
            if len(torrents) != len(torrent_files):
                raise RuntimeError(f"torrent-get listed {len(torrents)} of {len(torrent_files)} torrents")
            time.sleep(0.1)
        return samples
    finally:
        daemon.stop()
