"""qbittorrent-nox as a peer: a fresh profile per run, driven through its Web API.

The profile's qBittorrent.conf is written before the first start, so DHT,
LSD, PeX, UPnP/NAT-PMP and peer-country lookups are off from the first
moment; the session listens and connects on `lo` / 127.0.0.1 only and the
Web API is bound to 127.0.0.1 with the local-host login bypass (no password
exists anywhere). Nothing is added but the loopback tracker of each torrent.
"""
import json
import os
import shutil
import time
import urllib.parse
import urllib.request
import uuid

from . import bencode
from .procs import STEADY_AFTER_S, PeakMemory, cpu_seconds, wait_until
from .tracker import free_loopback_port

EXE = "/usr/bin/qbittorrent-nox"
COMPLETE_STATES = {"uploading", "stalledUP", "queuedUP", "pausedUP", "forcedUP"}
CHECKING_STATES = {"checkingUP", "checkingDL", "checkingResumeData", "allocating", "moving"}
FAILED_STATES = {"error", "missingFiles"}
POLL_S = 0.05
ADD_BATCH = 100  # .torrent files per torrents/add call when adding many


class QbtInstance:
    """One qbittorrent-nox process with its own profile inside `run_dir`."""

    exe = EXE
    label = "qbittorrent-nox"

    def __init__(self, ctx, run_dir, *, transport="tcp", refresh_ms=None):
        self.ctx = ctx
        self.run_dir = os.path.abspath(run_dir)
        self.profile = os.path.join(self.run_dir, "qbt-profile")
        self.save_path = os.path.join(self.run_dir, "downloads")
        self.web_port = free_loopback_port()
        self.listen_port = free_loopback_port()
        self.transport = transport
        self.refresh_ms = refresh_ms
        self.proc = None
        # A run folder used before must not hand over its saved torrents or downloaded data.
        for stale in (self.profile, self.save_path, os.path.join(self.run_dir, "home")):
            shutil.rmtree(stale, ignore_errors=True)
        os.makedirs(self.save_path, exist_ok=True)
        self._write_config()

    # -- configuration -----------------------------------------------------------------------
    def _write_config(self):
        protocol = {"tcp": "TCP", "both": "Both"}[self.transport]
        bittorrent = {
            "Session\\BTProtocol": protocol,
            "Session\\DHTEnabled": "false",
            "Session\\LSDEnabled": "false",
            "Session\\PeXEnabled": "false",
            "Session\\Interface": "lo",
            "Session\\InterfaceName": "lo",
            "Session\\InterfaceAddress": "127.0.0.1",
            "Session\\Port": str(self.listen_port),
            "Session\\DefaultSavePath": self.save_path,
            "Session\\TempPathEnabled": "false",
            "Session\\Preallocation": "false",
            "Session\\AddTrackersEnabled": "false",
            "Session\\QueueingSystemEnabled": "false",
            # Every peer here is 127.0.0.1: with one connection per address the seeder and the
            # client's own tracker entry fold into one peer and no connection is ever made.
            "Session\\MultiConnectionsPerIp": "true",
        }
        if self.refresh_ms is not None:
            bittorrent["Session\\RefreshInterval"] = str(self.refresh_ms)
        sections = {
            "LegalNotice": {"Accepted": "true"},
            "BitTorrent": bittorrent,
            "Network": {"PortForwardingEnabled": "false"},
            "Preferences": {
                "Connection\\ResolvePeerCountries": "false",
                "WebUI\\Enabled": "true",
                "WebUI\\Address": "127.0.0.1",
                "WebUI\\Port": str(self.web_port),
                "WebUI\\LocalHostAuth": "false",
                "WebUI\\UseUPnP": "false",
            },
            "RSS": {"Session\\EnableProcessing": "false", "AutoDownloader\\EnableProcessing": "false"},
        }
        for name, values in self.extra_settings().items():
            sections.setdefault(name, {}).update(values)
        folder = os.path.join(self.profile, "qBittorrent", "config")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "qBittorrent.conf"), "w") as f:
            for name, values in sections.items():
                f.write(f"[{name}]\n")
                f.writelines(f"{k}={v}\n" for k, v in values.items())
                f.write("\n")

    def extra_settings(self):
        """Settings of a variant of the client beyond the shared ones: {section: {key: value}}."""
        return {}

    def extra_environment(self):
        return {}

    def extra_arguments(self):
        return []

    # -- process -----------------------------------------------------------------------------
    def launch(self, log_name="qbittorrent.log"):
        """Starts the process and returns at once (the Web API comes up a moment later)."""
        home = os.path.join(self.run_dir, "home")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "LANG": "C.UTF-8",
            **self.extra_environment(),
        }
        os.makedirs(home, exist_ok=True)
        self.proc = self.ctx.processes.start(
            [self.exe, f"--profile={self.profile}", f"--webui-port={self.web_port}", *self.extra_arguments()],
            env=env, cwd=self.run_dir, log_path=os.path.join(self.run_dir, log_name))
        return self.proc

    def start(self, log_name="qbittorrent.log"):
        """Starts the process, waits for the Web API and checks the network settings took."""
        self.launch(log_name)
        wait_until(self.api_up, 30, what=f"{self.label} Web API")
        self.check_preferences()
        return self.proc

    def api_up(self):
        self._check_alive()
        try:
            return self.get("app/version", timeout=1).startswith("v")
        except (OSError, ValueError):
            return False

    def check_preferences(self):
        prefs = json.loads(self.get("app/preferences"))
        expected = {"dht": False, "lsd": False, "pex": False, "upnp": False,
                    "current_network_interface": "lo", "current_interface_address": "127.0.0.1",
                    "listen_port": self.listen_port, "web_ui_address": "127.0.0.1",
                    "bittorrent_protocol": 1 if self.transport == "tcp" else 0,
                    "add_trackers_enabled": False, "resolve_peer_countries": False,
                    "preallocate_all": False, "enable_multi_connections_from_same_ip": True}
        wrong = {k: prefs.get(k) for k, v in expected.items() if prefs.get(k) != v}
        if wrong:
            raise RuntimeError(f"{self.label} did not take its settings: {wrong}")

    def shutdown(self, timeout=60):
        """Asks for a clean exit (so the session is saved) and waits for it; kills on time-out."""
        if self.proc is None:
            return
        try:
            if self.proc.poll() is None:
                self.post("app/shutdown", {})
                wait_until(lambda: self.proc.poll() is not None, timeout, what=f"{self.label} to exit")
        finally:
            self.ctx.processes.stop(self.proc)

    def stop(self):
        if self.proc is not None:
            self.ctx.processes.stop(self.proc)

    def saved_count(self):
        """Torrents with a resume file in the profile (what the next start restores)."""
        backup = os.path.join(self.profile, "qBittorrent", "data", "BT_backup")
        try:
            return sum(1 for name in os.listdir(backup) if name.endswith(".fastresume"))
        except OSError:
            return 0

    def _check_alive(self):
        if self.proc is not None and self.proc.poll() is not None:
            raise RuntimeError(f"{self.label} exited with {self.proc.returncode} (log in {self.run_dir})")

    # -- Web API -----------------------------------------------------------------------------
    def _url(self, method):
        return f"http://127.0.0.1:{self.web_port}/api/v2/{method}"

    def get(self, method, params=None, timeout=10):
        url = self._url(method) + ("?" + urllib.parse.urlencode(params) if params else "")
        with urllib.request.urlopen(url, timeout=timeout) as reply:
            return reply.read().decode()

    def post(self, method, fields, timeout=30):
        data = urllib.parse.urlencode(fields).encode()
        with urllib.request.urlopen(urllib.request.Request(self._url(method), data=data), timeout=timeout) as reply:
            return reply.read().decode()

    def add_torrents(self, torrent_paths, *, paused, skip_checking=False, save_path=None):
        """torrents/add with the .torrent files as a multipart upload."""
        fields = {"savepath": save_path or self.save_path, "paused": _flag(paused),
                  "skip_checking": _flag(skip_checking), "autoTMM": "false"}
        body, content_type = _multipart(fields, torrent_paths)
        request = urllib.request.Request(self._url("torrents/add"), data=body,
                                         headers={"Content-Type": content_type})
        with urllib.request.urlopen(request, timeout=60) as reply:
            answer = reply.read().decode().strip()
        if answer != "Ok.":
            raise RuntimeError(f"{self.label} refused torrents/add: {answer!r}")

    def torrent(self, info_hash):
        """The torrents/info entry of one torrent, or None while it isn't listed."""
        listed = json.loads(self.get("torrents/info", {"hashes": info_hash.lower()}))
        return listed[0] if listed else None

    def lists_all(self, info_hashes):
        """True once torrents/info holds every one of `info_hashes` (and no fewer torrents).

        Sorted by hash, entry N-1 is the largest of the N hashes once all are listed; an offset
        past the end of a shorter list answers with its first entry instead. This asks for one
        entry rather than the whole list, so polling costs the client little while it starts.
        """
        wanted = sorted(h.lower() for h in info_hashes)
        reply = json.loads(self.get("torrents/info", {"sort": "hash", "offset": len(wanted) - 1, "limit": 1}))
        return bool(reply) and reply[0].get("hash", "").lower() == wanted[-1]


def _flag(value):
    return "true" if value else "false"


def _multipart(fields, file_paths):
    boundary = "----qmbench" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
    for path in file_paths:
        with open(path, "rb") as f:
            content = f.read()
        filename = os.path.basename(path).replace('"', "")
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="torrents"; filename="{filename}"\r\n'
                     f"Content-Type: application/x-bittorrent\r\n\r\n".encode() + content + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def _settle(seconds=1.0):
    """Lets a just-started client finish its start-up work before a timed step."""
    time.sleep(seconds)


def _torrent_name(torrent_path):
    """The file name a single-file torrent is saved under."""
    with open(torrent_path, "rb") as f:
        name = bencode.decode(f.read())[b"info"][b"name"]
    return os.path.basename(name.decode())


def download(ctx, swarm, run_dir, transport):
    """Leeches swarm's torrent into an empty folder; clock from torrents/add to the whole file verified.

    The end is the first of: torrents/info reporting progress 1 in a seeding state, or the
    tracker counting the client's `completed` announce (qBittorrent refreshes torrents/info
    only every 1.5 s by default; the announce goes out the moment the last piece passes).
    """
    qbt = QbtInstance(ctx, run_dir, transport=transport)
    try:
        qbt.start()
        _settle()
        baseline = swarm.tracker.scrape(swarm.info_hash).get("downloaded", 0)
        seen = {"polls": 0}

        def finished():
            qbt._check_alive()
            seen["polls"] += 1
            # The Web API status changes only every refresh (1.5 s): asking it every 0.5 s is
            # enough and keeps the client's share of serving the polls out of its CPU figure.
            if seen["polls"] % 10 == 0:
                entry = qbt.torrent(swarm.info_hash)
                if entry and entry.get("state") in FAILED_STATES:
                    raise RuntimeError(f"qbittorrent-nox torrent state {entry.get('state')}")
                if entry and entry.get("progress", 0) >= 1 and entry.get("state") in COMPLETE_STATES:
                    seen["by"] = "web-api"
                    return True
            if swarm.tracker.scrape(swarm.info_hash).get("downloaded", 0) > baseline:
                seen["by"] = "tracker-completed"
                return True
            return False

        cpu0 = cpu_seconds(qbt.proc.pid)
        t0 = time.monotonic()
        qbt.add_torrents([swarm.torrent_path], paused=False)
        wait_until(finished, ctx.timeout_s, POLL_S, "qbittorrent-nox download")
        seconds = time.monotonic() - t0
        cpu = cpu_seconds(qbt.proc.pid) - cpu0
        # Whichever signal came first, the client's own status must agree shortly after.
        wait_until(lambda: (qbt.torrent(swarm.info_hash) or {}).get("progress", 0) >= 1, 30, 0.1,
                   "qbittorrent-nox to report the download complete")
        got = os.path.getsize(os.path.join(qbt.save_path, _torrent_name(swarm.torrent_path)))
        if got != swarm.size:
            raise RuntimeError(f"qbittorrent-nox wrote {got} bytes, expected {swarm.size}")
        return {"seconds": seconds, "cpu_seconds": cpu, "completion_signal": seen.get("by")}
    finally:
        qbt.stop()


def recheck(ctx, payload_path, torrent_path, info_hash, run_dir):
    """Verifies complete existing data: the torrent is added paused over the data's folder, and
    the clock runs from torrents/recheck until torrents/info shows progress 1 with checking over.

    torrents/info is refreshed every 100 ms in this run (1.5 s by default), so the status lags
    the end of the check by at most that; one torrent costs nothing to refresh.
    """
    qbt = QbtInstance(ctx, run_dir, refresh_ms=100)
    try:
        qbt.start()
        qbt.add_torrents([torrent_path], paused=True, save_path=os.path.dirname(os.path.abspath(payload_path)))
        # Added paused, the torrent gets only its resume-data check: it rests at progress 0.
        wait_until(lambda: (qbt.torrent(info_hash) or {}).get("state", "") in {"pausedDL", "pausedUP"},
                   60, POLL_S, "qbittorrent-nox to list the paused torrent")
        _settle()
        before = qbt.torrent(info_hash) or {}
        if before.get("progress", 0) != 0:
            raise RuntimeError(f"qbittorrent-nox verified the data before it was asked to "
                               f"(progress {before.get('progress')})")
        seen = {"checking": False}

        def verified():
            qbt._check_alive()
            entry = qbt.torrent(info_hash) or {}
            current = entry.get("state", "")
            if current in FAILED_STATES:
                raise RuntimeError(f"qbittorrent-nox torrent state {current} during recheck")
            if current in CHECKING_STATES:
                seen["checking"] = True
                return False
            if entry.get("progress", 0) >= 1:
                return True
            # Until the status shows the check it may simply lag the ask (100 ms refresh); a check
            # of missing or empty files can end before it is ever seen.
            if seen["checking"] or time.monotonic() - t0 > 3.0:
                raise RuntimeError(f"qbittorrent-nox recheck ended at progress {entry.get('progress')} "
                                   f"(state {current}): the data is not complete")
            return False

        t0 = time.monotonic()
        qbt.post("torrents/recheck", {"hashes": info_hash.lower()})
        wait_until(verified, ctx.timeout_s, POLL_S, "qbittorrent-nox recheck")
        seconds = time.monotonic() - t0
        entry = qbt.torrent(info_hash) or {}
        if entry.get("progress", 0) < 1:
            raise RuntimeError(f"qbittorrent-nox recheck ended at progress {entry.get('progress')}")
        return {"seconds": seconds}
    finally:
        qbt.stop()


def start_and_memory(ctx, torrent_files, run_dir, make_instance=None):
    """Start time and memory with N saved paused torrents.

    A first session adds all N paused (multipart batches) and exits cleanly so they are saved;
    the timed second launch runs until torrents/info lists all N. Memory is summed over the
    process tree: peak = the larger of VmHWM and the largest sampled RSS; anon peak = largest
    sampled RssAnon; steady = one sample STEADY_AFTER_S after the listing.
    `make_instance` makes the client variant measured (qbittorrent-nox unless given).
    """
    count = len(torrent_files)
    qbt = make_instance() if make_instance else QbtInstance(ctx, run_dir)
    name = qbt.label
    try:
        qbt.start("qbittorrent-fill.log")
        paths = [path for path, _ in torrent_files]
        hashes = [info_hash for _, info_hash in torrent_files]
        for first in range(0, count, ADD_BATCH):
            qbt.add_torrents(paths[first:first + ADD_BATCH], paused=True)
        wait_until(lambda: qbt.lists_all(hashes), 300, 0.2, f"{name} to list {count} torrents")
        # Resume files are written by a background writer some time after the add; an exit
        # before it is through loses the rest, so wait until every torrent has its file.
        wait_until(lambda: qbt.saved_count() >= count, 300, 0.2, f"{name} to save {count} torrents")
        qbt.shutdown(timeout=120)
    finally:
        qbt.stop()
    saved = qbt.saved_count()
    if saved < count:
        raise RuntimeError(f"{name} saved {saved} of {count} torrents")

    peak = PeakMemory(lambda: qbt.proc.pid)

    def listed():
        peak.sample()
        qbt._check_alive()
        try:
            return qbt.lists_all(hashes)
        except (OSError, ValueError):
            return False

    try:
        t0 = time.monotonic()
        qbt.launch("qbittorrent-start.log")
        wait_until(listed, ctx.timeout_s, POLL_S, f"{name} to restore {count} torrents")
        start_seconds = time.monotonic() - t0
        memory = peak.settle(STEADY_AFTER_S)
        qbt.check_preferences()
        return {"start_seconds": start_seconds, **memory}
    finally:
        qbt.stop()
