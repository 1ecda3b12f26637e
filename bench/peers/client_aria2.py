"""aria2c as a peer: one idle aria2c per run with its JSON-RPC on 127.0.0.1, the torrent
handed over with aria2.addTorrent.

aria2 speaks BitTorrent over TCP only: the "both" transport runs the same TCP download
(the result says so in its `note`).
"""
import base64
import json
import os
import secrets
import time
import urllib.request

from . import bencode
from .procs import cpu_seconds, wait_until
from .tracker import free_loopback_port

EXE = "/usr/bin/aria2c"
POLL_S = 0.05


class Aria2Instance:
    """One aria2c process in RPC mode with its home and downloads inside `run_dir`."""

    def __init__(self, ctx, run_dir):
        self.ctx = ctx
        self.run_dir = os.path.abspath(run_dir)
        self.save_path = os.path.join(self.run_dir, "downloads")
        self.rpc_port = free_loopback_port()
        self.listen_port = free_loopback_port()
        # The RPC listens on loopback only; the token keeps other local processes out anyway.
        self.token = secrets.token_hex(16)
        self.proc = None
        self._ids = 0
        os.makedirs(self.save_path, exist_ok=True)

    def argv(self):
        return [
            EXE,
            "--no-conf=true",
            "--enable-rpc=true", "--rpc-listen-all=false", f"--rpc-listen-port={self.rpc_port}",
            f"--rpc-secret={self.token}", "--rpc-save-upload-metadata=false",
            "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
            "--enable-peer-exchange=false", "--disable-ipv6=true", "--async-dns=false",
            "--interface=127.0.0.1", f"--listen-port={self.listen_port}",
            "--bt-seed-unverified=false", "--seed-time=0", "--check-integrity=false",
            "--bt-save-metadata=false", "--bt-tracker-connect-timeout=5", "--bt-tracker-timeout=10",
            "--follow-torrent=mem", "--file-allocation=none", f"--dir={self.save_path}",
            "--auto-save-interval=0", "--save-session-interval=0",
            "--summary-interval=0", "--console-log-level=warn", "--show-console-readout=false",
            f"--log={os.path.join(self.run_dir, 'aria2.debug.log')}", "--log-level=notice",
        ]

    def start(self):
        home = os.path.join(self.run_dir, "home")
        os.makedirs(home, exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
               "LANG": "C.UTF-8"}
        self.proc = self.ctx.processes.start(self.argv(), env=env, cwd=self.run_dir,
                                             log_path=os.path.join(self.run_dir, "aria2.log"))
        wait_until(self._rpc_up, 30, what="aria2c RPC")
        return self.proc

    def _rpc_up(self):
        self._check_alive()
        try:
            return "version" in self.call("aria2.getVersion", timeout=1)
        except (OSError, ValueError):
            return False

    def _check_alive(self):
        if self.proc is not None and self.proc.poll() is not None:
            raise RuntimeError(f"aria2c exited with {self.proc.returncode} (log in {self.run_dir})")

    def call(self, method, *params, timeout=10):
        self._ids += 1
        request = {"jsonrpc": "2.0", "id": str(self._ids), "method": method,
                   "params": [f"token:{self.token}", *params]}
        data = json.dumps(request).encode()
        http = urllib.request.Request(f"http://127.0.0.1:{self.rpc_port}/jsonrpc", data=data,
                                      headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(http, timeout=timeout) as reply:
            answer = json.loads(reply.read().decode())
        if "error" in answer:
            raise RuntimeError(f"aria2c {method}: {answer['error']}")
        return answer["result"]

    def stop(self):
        if self.proc is not None:
            self.ctx.processes.stop(self.proc)


def _torrent_name(torrent_path):
    """The file name a single-file torrent is saved under."""
    with open(torrent_path, "rb") as f:
        name = bencode.decode(f.read())[b"info"][b"name"]
    return os.path.basename(name.decode())


def download(ctx, swarm, run_dir, transport):
    """Leeches swarm's torrent; clock from aria2.addTorrent until aria2.tellStatus reports every
    byte verified (completedLength == totalLength, which aria2 counts in hash-checked pieces)."""
    aria = Aria2Instance(ctx, run_dir)
    try:
        aria.start()
        time.sleep(1.0)  # idle client before the timed hand-over
        with open(swarm.torrent_path, "rb") as f:
            encoded = base64.b64encode(f.read()).decode()

        cpu0 = cpu_seconds(aria.proc.pid)
        t0 = time.monotonic()
        gid = aria.call("aria2.addTorrent", encoded, [], {"dir": aria.save_path})

        def finished():
            aria._check_alive()
            status = aria.call("aria2.tellStatus", gid, ["status", "completedLength", "totalLength",
                                                         "errorCode", "errorMessage"])
            if status.get("status") in ("error", "removed"):
                raise RuntimeError(f"aria2c download failed: {status}")
            total = int(status.get("totalLength", "0"))
            return status.get("status") == "complete" or (total > 0 and int(status.get("completedLength", "0")) == total)

        wait_until(finished, ctx.timeout_s, POLL_S, "aria2c download")
        seconds = time.monotonic() - t0
        cpu = cpu_seconds(aria.proc.pid) - cpu0
        got = os.path.getsize(os.path.join(aria.save_path, _torrent_name(swarm.torrent_path)))
        if got != swarm.size:
            raise RuntimeError(f"aria2c wrote {got} bytes, expected {swarm.size}")
        result = {"seconds": seconds, "cpu_seconds": cpu, "completion_signal": "rpc-tellStatus"}
        if transport != "tcp":
            result["note"] = "aria2c speaks BitTorrent over TCP only; this is its TCP download"
        return result
    finally:
        aria.stop()
