"""A loopback opentracker in whitelist mode, and scrapes of it."""
import os
import socket
import tempfile
import urllib.request

from . import bencode
from .procs import wait_until


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tracker:
    """opentracker on 127.0.0.1 that accepts only the given info hashes."""

    def __init__(self, processes, info_hashes, log_dir):
        self.port = free_loopback_port()
        # opentracker chroots into the folder and drops to nobody: it must be world-readable.
        self.folder = tempfile.mkdtemp(prefix="qm-bench-tracker-")
        os.chmod(self.folder, 0o755)
        with open(os.path.join(self.folder, "whitelist"), "w") as f:
            f.writelines(h.lower() + "\n" for h in info_hashes)
        os.chmod(os.path.join(self.folder, "whitelist"), 0o644)
        self.processes = processes
        self.log_dir = log_dir
        self.proc = None
        self._start()

    def _start(self):
        self.proc = self.processes.start(
            ["/usr/bin/opentracker", "-i", "127.0.0.1", "-p", str(self.port), "-P", str(self.port),
             "-d", self.folder, "-w", "whitelist"],
            log_path=os.path.join(self.log_dir, "opentracker.log"))
        wait_until(self._accepts_connections, 10, what="opentracker to listen")

    def restart(self):
        """A fresh opentracker on the same port: peers of earlier runs (clients
        that were killed and never announced "stopped") are no longer listed."""
        self.processes.stop(self.proc)
        self._start()

    @property
    def announce_url(self):
        return f"http://127.0.0.1:{self.port}/announce"

    def _accepts_connections(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def scrape(self, info_hash_hex):
        """{'complete', 'incomplete', 'downloaded'} for one torrent; {} when the tracker doesn't know it."""
        raw = bytes.fromhex(info_hash_hex)
        query = "".join("%%%02X" % b for b in raw)
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/scrape?info_hash={query}", timeout=2) as r:
                reply = bencode.decode(r.read())
        except (OSError, ValueError):
            return {}
        files = reply.get(b"files", {}) if isinstance(reply, dict) else {}
        entry = files.get(raw, {})
        return {k.decode(): v for k, v in entry.items() if isinstance(v, int)}

    def seeders(self, info_hash_hex):
        return self.scrape(info_hash_hex).get("complete", 0)
