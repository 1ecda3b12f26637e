"""The loopback seeder (bench/loopback_seeder.cpp) as one started process."""
import os
import signal
import time

from .procs import OwnedProcess, wait_until
from .tracker import free_loopback_port


class Seeder(OwnedProcess):
    """Seeds one torrent from the folder that holds its complete payload.

    start() returns once the seeder has verified the data and prints "ready";
    stop() ends it by its pid. announce() makes it announce at once (SIGUSR1):
    the tracker then hands it the leechers that announced so far and it dials
    them, which reaches leechers that never dial loopback peers themselves.
    """

    def __init__(self, ctx, torrent_path, payload_folder, transport, name="seeder"):
        self.ctx = ctx
        self.torrent_path = torrent_path
        self.payload_folder = payload_folder
        self.transport = transport
        self.name = name
        self.port = None
        self.proc = None
        self.check_seconds = None
        self.log_path = os.path.join(ctx.log_dir, f"{name}-{transport}.log")

    def start(self, timeout=None):
        exe = self.ctx.tool("loopback_seeder")
        if not os.path.exists(exe):
            raise RuntimeError(f"no loopback_seeder in {self.ctx.build_dir} (build the loopback_seeder target)")
        self.port = free_loopback_port()
        state = self.ctx.scratch("seeder-state", f"{self.name}-{self.transport}")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        self.proc = self.ctx.processes.start(
            [exe, self.torrent_path, self.payload_folder, str(self.port), self.transport, state],
            log_path=self.log_path)
        limit = timeout if timeout is not None else self.ctx.timeout_s
        try:
            line = wait_until(self._ready_line, limit, interval=0.05, what="the seeder to verify its data")
        except Exception:
            self.stop()
            raise
        for field in line.split():
            if field.startswith("check_s="):
                self.check_seconds = float(field[len("check_s="):])
        return self

    def _ready_line(self):
        try:
            with open(self.log_path, errors="replace") as f:
                for line in f:
                    if line.startswith("ready"):
                        return line.strip()
        except OSError:
            pass
        if self.proc.poll() is not None:
            raise RuntimeError(f"the seeder exited with {self.proc.returncode}: {self._log_tail()}")
        return None

    def _log_tail(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-500:].strip()
        except OSError:
            return ""

    def announce(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGUSR1)

    def announce_until(self, predicate, timeout, every=1.0):
        """Announces now and then again every `every` s until `predicate()` holds (bounded by `timeout`)."""
        deadline = time.monotonic() + timeout
        while True:
            self.announce()
            next_announce = time.monotonic() + every
            while time.monotonic() < next_announce:
                if predicate():
                    return True
                if time.monotonic() >= deadline:
                    return False
                time.sleep(0.02)
