"""A slow, lossy loopback for the network row: every packet on `lo` is
delayed once (so a round trip takes twice the delay) and a share of them is
lost, like `tc qdisc add dev lo root netem delay D loss L`.

It changes only the runner's own network namespace and refuses to run
anywhere else: the namespace must hold no interface but `lo` and must not be
the one of PID 1. Everything it changes is put back on the way out, whatever
happened meanwhile.

Where the kernel has no netem qdisc, packets are held in user space instead:
iptables queues every packet entering `lo` (NFQUEUE, INPUT hook) to
bench/peers/delay_queue.py, which releases it `delay` later, and iptables'
statistic match drops the lost ones before the queue. The INPUT hook sees a
packet after loopback has released it from its sending socket, so holding it
does not throttle the sender (TCP small queues), as netem's own orphaning
does not. That path moves at most some 20-25 MiB/s (one Python process).

Loopback's MTU is set to 1500 and its segmentation offload to one segment
per packet meanwhile, so a loss takes one Ethernet-sized packet and not a
64 KiB burst.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

from .procs import wait_until

QUEUE_NUMBER = 7
LO_MTU = 1500


def check_private_namespace():
    """Raises unless this process is root in a network namespace of its own holding only `lo`."""
    if os.geteuid() != 0:
        raise RuntimeError("the network row changes loopback's link and needs root (run it as bench.sh does)")
    with open("/proc/self/net/dev") as f:
        interfaces = sorted(line.split(":")[0].strip() for line in f.readlines()[2:] if ":" in line)
    if interfaces != ["lo"]:
        raise RuntimeError(f"the network row runs only in a private network namespace with loopback alone "
                           f"(unshare --net, as bench.sh does); this one has {', '.join(interfaces)}")
    try:
        if os.stat("/proc/self/ns/net").st_ino == os.stat("/proc/1/ns/net").st_ino:
            raise RuntimeError("the network row refuses to change the network namespace of PID 1")
    except PermissionError:
        pass


def _run(argv, check=True):
    """A short configuration command (ip, tc, iptables), bounded; returns (code, output)."""
    done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {(done.stderr or done.stdout).strip()}")
    return done.returncode, (done.stdout + done.stderr).strip()


def congestion_control():
    try:
        with open("/proc/sys/net/ipv4/tcp_congestion_control") as f:
            return f.read().strip()
    except OSError:
        return "unknown"


def round_trip_ms(samples=7):
    """Median time of a TCP connect on 127.0.0.1 (SYN out, SYN-ACK back): one round trip."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(samples)
        times = []
        for _ in range(samples):
            started = time.monotonic()
            with socket.create_connection(server.getsockname(), timeout=10):
                times.append((time.monotonic() - started) * 1000.0)
            server.accept()[0].close()
    return statistics.median(times)


class EmulatedLink:
    """`with EmulatedLink(ctx, delay_ms=25, loss_percent=0.1) as link:` ... link.rtt_ms, link.method."""

    def __init__(self, ctx, delay_ms, loss_percent):
        self.ctx = ctx
        self.delay_ms = delay_ms
        self.loss_percent = loss_percent
        self.method = None
        self.rtt_ms = None
        self.congestion_control = congestion_control()
        self._queue = None
        self._rules = []  # (tool, rule) added to INPUT, deleted on the way out
        self._lo = None   # loopback's (mtu, gso_max_segs) before

    def __enter__(self):
        check_private_namespace()
        try:
            self._lo = _lo_settings()
            _run(["ip", "link", "set", "lo", "mtu", str(LO_MTU), "gso_max_segs", "1"])
            code, output = _run(["tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay",
                                 f"{self.delay_ms}ms", "loss", f"{self.loss_percent}%"], check=False)
            if code == 0:
                self.method = "tc netem"
            elif "unknown" in output.lower():
                self._start_queue()
                self.method = "NFQUEUE hold (no netem in this kernel)"
            else:
                raise RuntimeError(f"tc netem failed: {output}")
            self.rtt_ms = round_trip_ms()
        except BaseException:
            self._restore()
            raise
        return self

    def __exit__(self, *exc):
        self._restore()
        return False

    def _start_queue(self):
        if not shutil.which("iptables"):
            raise RuntimeError("iptables is not installed (scripts/install-deps.sh --bench)")
        log = os.path.join(self.ctx.log_dir, f"delay-queue-{self.delay_ms}ms.log")
        if os.path.exists(log):
            os.remove(log)
        project = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        self._queue = self.ctx.processes.start(
            [sys.executable, "-m", "bench.peers.delay_queue", "--queue", str(QUEUE_NUMBER),
             "--delay-ms", str(self.delay_ms)], cwd=project, log_path=log)

        def ready():
            if self._queue.poll() is not None:
                with open(log, errors="replace") as f:
                    raise RuntimeError(f"the delay queue exited with {self._queue.returncode}: {f.read()[-400:]}")
            with open(log, errors="replace") as f:
                return "ready" in f.read()
        wait_until(ready, 30, 0.05, "the delay queue to bind")
        # ::1 gets the same link as 127.0.0.1 where the kernel filters IPv6.
        tools = ["iptables"] + (["ip6tables"] if shutil.which("ip6tables") and _run(
            ["ip6tables", "-S", "INPUT"], check=False)[0] == 0 else [])
        for tool in tools:
            if self.loss_percent > 0:
                self._add(tool, ["-i", "lo", "-m", "statistic", "--mode", "random",
                                 "--probability", f"{self.loss_percent / 100.0:.6f}", "-j", "DROP"])
            # --queue-bypass: should the queue process be gone, packets pass instead of vanishing.
            self._add(tool, ["-i", "lo", "-j", "NFQUEUE", "--queue-num", str(QUEUE_NUMBER), "--queue-bypass"])

    def _add(self, tool, rule):
        _run([tool, "-A", "INPUT", *rule])
        self._rules.append((tool, rule))

    def _restore(self):
        """Undoes every change, each step on its own so one failure does not keep the others."""
        problems = []
        for tool, rule in reversed(self._rules):
            code, output = _run([tool, "-D", "INPUT", *rule], check=False)
            if code != 0:
                problems.append(output)
        self._rules = []
        if self._queue is not None:
            self.ctx.processes.stop(self._queue)
            self._queue = None
        if self.method == "tc netem":
            code, output = _run(["tc", "qdisc", "del", "dev", "lo", "root"], check=False)
            if code != 0:
                problems.append(output)
        if self._lo is not None:
            mtu, segs = self._lo
            code, output = _run(["ip", "link", "set", "lo", "mtu", str(mtu), "gso_max_segs", str(segs)], check=False)
            if code != 0:
                problems.append(output)
            self._lo = None
        if problems:
            raise RuntimeError(f"loopback's link was not fully restored: {'; '.join(problems)}")


def _lo_settings():
    _, output = _run(["ip", "-d", "link", "show", "lo"])
    fields = output.split()
    return int(fields[fields.index("mtu") + 1]), int(fields[fields.index("gso_max_segs") + 1])
