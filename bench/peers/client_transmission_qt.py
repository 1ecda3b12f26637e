"""Transmission's Qt client (transmission-qt 3.00) as a peer of the start and
memory rows, drawn on a virtual display of its own.

The window runs its own session in-process; its "remote access" setting
(rpc-enabled) starts the same RPC server as transmission-daemon inside it,
bound here to 127.0.0.1 without a password. settings.json in a fresh config
folder (-g) is written before the first start with the daemon's loopback
settings (client_transmission.loopback_settings: DHT, LPD, PEX, port
forwarding off) plus the window's own: no tray icon, no add dialog, no
question on exit, no blocklist updates. HOME and the XDG folders point into
the run folder.

Saved torrents: the client copies every added .torrent into its config
folder's torrents/ at once and restores from there. Its resume files are
written only every few minutes or when it quits, and it offers no quit to
outside callers (SIGTERM/SIGINT end it without saving; session-close over
RPC and a window close leave it running), so the untimed first session ends
by SIGTERM once all N .torrent copies exist: the timed start restores N
paused torrents (start-added-torrents is off) from those copies, without
resume files.
"""
import base64
import json
import os
import shutil
import time

from .client_transmission import Rpc, RpcError, loopback_settings
from .display import VirtualDisplay
from .procs import STEADY_AFTER_S, PeakMemory, wait_until
from .tracker import free_loopback_port

EXE = "/usr/bin/transmission-qt"
POLL_S = 0.05
LABEL = "transmission-qt"


class QtInstance:
    """One transmission-qt process with its config folder inside `run_dir`."""

    def __init__(self, ctx, run_dir, display):
        if not os.path.exists(EXE):
            raise RuntimeError("transmission-qt is not installed (scripts/install-deps.sh --bench)")
        self.ctx = ctx
        self.run_dir = os.path.abspath(run_dir)
        self.display = display
        self.config_dir = os.path.join(self.run_dir, "transmission-qt-config")
        self.home = os.path.join(self.run_dir, "home")
        for stale in (self.config_dir, self.home):
            shutil.rmtree(stale, ignore_errors=True)
        os.makedirs(self.config_dir)
        self.rpc_port = free_loopback_port()
        self.peer_port = free_loopback_port()
        self.settings = loopback_settings(rpc_port=self.rpc_port, peer_port=self.peer_port,
                                          download_dir=os.path.join(self.run_dir, "downloads"), utp=False)
        self.settings.update({
            "start-added-torrents": False,
            "blocklist-updates-enabled": False,
            "show-notification-area-icon": False,
            "start-minimized": False,
            "show-options-window": False,
            "prompt-before-exit": False,
            "remote-session-enabled": False,
        })
        with open(os.path.join(self.config_dir, "settings.json"), "w") as f:
            json.dump(self.settings, f, indent=2)
        self.rpc = Rpc(self.rpc_port)
        self.proc = None

    def launch(self, log_name):
        runtime = os.path.join(self.home, "xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            **self.display.environment(),
        }
        self.rpc.close()
        self.proc = self.ctx.processes.start([EXE, "-g", self.config_dir], env=env, cwd=self.run_dir,
                                             log_path=os.path.join(self.run_dir, log_name))
        return self.proc

    def check_alive(self):
        if self.proc is not None and self.proc.poll() is not None:
            raise RuntimeError(f"{LABEL} exited with {self.proc.returncode} (log in {self.run_dir})")

    def answers(self):
        self.check_alive()
        return self.rpc.answers()

    def check_settings(self):
        """The session's settings as its RPC reads them back."""
        wanted = ["dht-enabled", "lpd-enabled", "pex-enabled", "port-forwarding-enabled", "utp-enabled",
                  "peer-port", "start-added-torrents", "blocklist-enabled"]
        got = self.rpc.call("session-get", {"fields": wanted})
        wrong = {k: got.get(k) for k in wanted if got.get(k) != self.settings[k]}
        if wrong:
            raise RuntimeError(f"{LABEL} did not take its settings: {wrong}")

    def add_paused(self, torrent_path):
        with open(torrent_path, "rb") as f:
            metainfo = base64.b64encode(f.read()).decode()
        reply = self.rpc.call("torrent-add", {"metainfo": metainfo, "paused": True})
        if not (reply.get("torrent-added") or reply.get("torrent-duplicate")):
            raise RpcError(f"torrent-add of {torrent_path} returned {reply}")

    def hashes(self):
        return {t["hashString"].lower() for t in self.rpc.call("torrent-get", {"fields": ["hashString"]})["torrents"]}

    def lists(self, count):
        """True once the session holds `count` torrents. Ids are handed out 1, 2, ... as torrents
        are restored, so asking for id `count` alone tells, at little cost to the client."""
        reply = self.rpc.call("torrent-get", {"ids": [count], "fields": ["id"]})
        return bool(reply.get("torrents"))

    def saved_count(self):
        try:
            return sum(1 for name in os.listdir(os.path.join(self.config_dir, "torrents"))
                       if name.endswith(".torrent"))
        except OSError:
            return 0

    def stop(self):
        self.rpc.close()
        if self.proc is not None:
            self.ctx.processes.stop(self.proc)


def start_and_memory(ctx, torrent_files, run_dir):
    """Launch until the RPC inside the window lists all N restored torrents; memory of the
    client process (peak, and steady STEADY_AFTER_S after the listing), as the other clients'."""
    count = len(torrent_files)
    wanted = {h.lower() for _, h in torrent_files}
    with VirtualDisplay(ctx, "xvfb-transmission-qt.log") as display:
        client = QtInstance(ctx, run_dir, display)
        try:
            client.launch("transmission-qt-fill.log")
            wait_until(client.answers, 60, POLL_S, f"{LABEL}'s RPC")
            client.check_settings()
            for path, _ in torrent_files:
                client.add_paused(path)
            wait_until(lambda: client.lists(count), 300, 0.2, f"{LABEL} to list {count} torrents")
            wait_until(lambda: client.saved_count() >= count, 300, 0.2, f"{LABEL} to keep {count} .torrent files")
        finally:
            client.stop()

        peak = PeakMemory(lambda: client.proc.pid)

        def listed():
            peak.sample()
            client.check_alive()
            try:
                return client.lists(count)
            except (OSError, RpcError, ValueError):
                return False

        try:
            t0 = time.monotonic()
            client.launch("transmission-qt-start.log")
            wait_until(listed, ctx.timeout_s, POLL_S, f"{LABEL} to restore {count} torrents")
            start_seconds = time.monotonic() - t0
            memory = peak.settle(STEADY_AFTER_S)
            restored = client.hashes()
            if restored != wanted:
                raise RuntimeError(f"{LABEL} restored {len(restored & wanted)} of {count} torrents "
                                   f"({len(restored - wanted)} unknown)")
            client.check_settings()
            return {"start_seconds": start_seconds, **memory}
        finally:
            client.stop()
