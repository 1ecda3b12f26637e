"""Processes the runner starts, and what /proc says about them.

Every process is started in a session of its own and ended by its id (its
whole process group) when the run is over or a step fails, so nothing the
runner started outlives it.
"""
import os
import signal
import subprocess
import time

_CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
_PAGE = os.sysconf("SC_PAGE_SIZE")


class Processes:
    """Starts processes and ends every one of them by pid."""

    def __init__(self):
        self._started = []

    def start(self, argv, *, env=None, cwd=None, log_path=None):
        out = open(log_path, "ab") if log_path else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        finally:
            if log_path:
                out.close()
        self._started.append(proc)
        return proc

    def stop(self, proc, grace=5.0):
        """Asks the process (group) to end, then kills it after `grace` seconds."""
        if proc.poll() is None:
            _signal_group(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                pass
        # Whatever is left of its group (children such as an engine process) goes too.
        _signal_group(proc.pid, signal.SIGKILL)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        if proc in self._started:
            self._started.remove(proc)

    def stop_all(self):
        for proc in list(self._started):
            self.stop(proc, grace=2.0)


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        try:
            os.kill(pid, sig)
        except (ProcessLookupError, PermissionError):
            pass


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a true value; raises TimeoutError after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def process_tree(pid):
    """`pid` and all its descendants that are alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def cpu_seconds(pid):
    """User + system CPU time of `pid`, its live descendants and its reaped children."""
    total = 0
    for member in process_tree(pid):
        try:
            with open(f"/proc/{member}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        # utime, stime, cutime, cstime (fields 14-17 of stat; 11-14 after the name).
        total += sum(int(x) for x in fields[11:15])
    return total / _CLOCK_TICKS


def memory_mib(pid):
    """Resident memory of one process: rss, anon, file, shmem and peak (VmHWM), in MiB."""
    wanted = {"VmRSS": "rss", "RssAnon": "anon", "RssFile": "file", "RssShmem": "shmem", "VmHWM": "peak"}
    result = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in wanted:
                    result[wanted[key]] = int(value.split()[0]) / 1024.0
    except OSError:
        pass
    return result


def tree_memory_mib(pid):
    """memory_mib summed over `pid` and its live descendants."""
    total = {}
    for member in process_tree(pid):
        for key, value in memory_mib(member).items():
            total[key] = total.get(key, 0.0) + value
    return total



class OwnedProcess:
    """One process a helper starts through ctx.processes (self.proc) and ends
    by its id; usable in a with-block. Subclasses define start()."""

    def stop(self):
        if self.proc is not None:
            self.ctx.processes.stop(self.proc)
            self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


# The steady figure of the memory row is taken this long after a client has
# listed its restored torrents: late enough to include the first periodic
# work that follows a start (a client's first save of its resume data, for
# one, comes about ten seconds in), the same for every client.
STEADY_AFTER_S = 15.0


class PeakMemory:
    """The largest resident and anonymous memory seen over a process tree's samples (MiB).

    `pid_of` is asked at every sample, so the tracker may be made before the process starts."""

    def __init__(self, pid_of):
        self.pid_of = pid_of
        self.rss = 0.0
        self.anon = 0.0

    def sample(self):
        memory = tree_memory_mib(self.pid_of())
        self.rss = max(self.rss, memory.get("rss", 0.0), memory.get("peak", 0.0))
        self.anon = max(self.anon, memory.get("anon", 0.0))
        return memory

    def settle(self, seconds):
        """Keeps sampling for `seconds`, then the peak and steady figures of the start/memory rows."""
        steady_at = time.monotonic() + seconds
        while time.monotonic() < steady_at:
            self.sample()
            time.sleep(0.1)
        steady = self.sample()
        return {"peak_rss_mib": self.rss, "peak_anon_mib": self.anon,
                "steady_rss_mib": steady.get("rss", 0.0), "steady_anon_mib": steady.get("anon", 0.0),
                "steady_file_mib": steady.get("file", 0.0)}
