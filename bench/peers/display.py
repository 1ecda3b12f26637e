"""A virtual X display (Xvfb) for the desktop clients, started and ended by
its id like every other process of the runner.

Xvfb picks a free display number itself (-displayfd) and writes it to its
output, so two runs side by side never race for one number. It takes no TCP
connections; its memory belongs to no client and is not counted.
"""
import os

from .procs import OwnedProcess, wait_until

XVFB = "/usr/bin/Xvfb"


class VirtualDisplay(OwnedProcess):
    def __init__(self, ctx, log_name="xvfb.log"):
        self.ctx = ctx
        self.log_path = os.path.join(ctx.log_dir, log_name)
        self.proc = None
        self.number = None

    @property
    def name(self):
        return f":{self.number}"

    def start(self):
        if not os.path.exists(XVFB):
            raise RuntimeError("Xvfb is not installed (scripts/install-deps.sh)")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        self.proc = self.ctx.processes.start(
            [XVFB, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
            log_path=self.log_path)
        try:
            # Display 0 is a valid answer: the wait is for the line, not for a true number.
            self.number = wait_until(self._number_line, 30, 0.05, "Xvfb to report its display")[0]
            socket_path = f"/tmp/.X11-unix/X{self.number}"
            wait_until(lambda: os.path.exists(socket_path), 10, 0.05, f"Xvfb to listen on {socket_path}")
        except Exception:
            self.stop()
            raise
        return self

    def _number_line(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"Xvfb exited with {self.proc.returncode} (log in {self.log_path})")
        try:
            with open(self.log_path, errors="replace") as f:
                for line in f:
                    if line.strip().isdigit():
                        return (int(line.strip()),)
        except OSError:
            pass
        return None

    def environment(self):
        """What a Qt client needs to draw on this display."""
        return {"DISPLAY": self.name, "QT_QPA_PLATFORM": "xcb"}
