"""Quillmere through its real processes: the window process of the built
executable (copied with its assets into a throw-away portable install in the
run folder) and the engine process it starts.

Every install gets a loopback-only configuration in Data/app.db: no DHT,
LSD, UPnP, NAT-PMP or PEX, one listen port, online services pointed at a
closed loopback port, no telemetry or update checks. The window binds the
configured port on every address of the machine; inside the runner's
network namespace that is loopback only.

Where the window offers no prompt signal, the bench programs built beside
quillmere drive the same bridge and the same engine process of the program
(core_proxy_snapshot_bench, core_proxy_recheck_bench).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import time

from . import bencode
from .display import VirtualDisplay
from .procs import STEADY_AFTER_S, PeakMemory, cpu_seconds, memory_mib, process_tree, wait_until
from .tracker import free_loopback_port

WINDOW_UP_LINE = "Window shown"
FIRST_TICK_LINE = "First refresh tick drawn: torrents="
HELD_LINE = re.compile(r"Window thread held: (\d+) ms")
QUIT_LINE = "Quit signal received"
SESSION_SAVE_PERIOD_S = 20.0
RESTORED_LINE = "Restored list drawn: torrents="
HANDOFF_LINE = "Instance handoff received"
POLL_S = 0.02
SNAPSHOT_ROUNDS = 20
SNAPSHOT_INTERVAL_MS = 100  # the queries are spaced like the transmission-daemon samples

_installs = [0]


def loopback_config(port, save_path, transport="tcp"):
    """The configuration of an install that peers on 127.0.0.1:`port` only and calls no online service."""
    return {
        "dht": False, "pex": False, "lsd": False, "upnp": False, "natpmp": False,
        "listen_interfaces": f"127.0.0.1:{port}",
        "network": {"incoming_port": {"mode": "manual", "value": port}, "transport_mode": transport},
        "save_path": save_path,
        "telemetry": {"enabled": False, "heartbeat_enabled": False},
        "updates": {"enabled": False},
        "notifications": {"news_enabled": False, "sound_enabled": False},
        "ui": {"language": "en", "show_add_dialog": False},
    }


class Install:
    """A portable install of the built quillmere in `run_dir`/quillmere."""

    def __init__(self, ctx, run_dir, *, transport="tcp", torrent_files=None):
        self.ctx = ctx
        self.run_dir = os.path.abspath(run_dir)
        self.root = os.path.join(self.run_dir, "quillmere")
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        os.makedirs(os.path.join(self.root, "Data"))
        shutil.copy2(ctx.quillmere_exe, self.exe)
        assets = os.path.join(ctx.build_dir, "assets")
        if os.path.isdir(assets):
            shutil.copytree(assets, os.path.join(self.root, "assets"))
        self.downloads = os.path.join(self.root, "Downloads")
        os.makedirs(self.downloads, exist_ok=True)
        self.port = free_loopback_port()
        self.config_path = os.path.join(self.run_dir, "quillmere-config.json")
        with open(self.config_path, "w") as f:
            json.dump(self.config(transport), f, indent=1)
        argv = [ctx.tool("seeded_install_bench"), self.root, self.config_path]
        if torrent_files:
            listing = os.path.join(self.run_dir, "quillmere-torrents.txt")
            with open(listing, "w") as f:
                f.writelines(f"{h} {os.path.abspath(p)}\n" for p, h in torrent_files)
            argv.append(listing)
        self.run_tool(argv, "seed", timeout=300)
        self.env = self.environment()
        self.proc = None

    @property
    def exe(self):
        return os.path.join(self.root, "quillmere")

    @property
    def app_log_path(self):
        return os.path.join(self.root, "Data", "app.log")

    def config(self, transport):
        return loopback_config(self.port, self.downloads, transport)

    def environment(self):
        env = dict(os.environ)
        env.pop("USERNAME", None)
        _installs[0] += 1
        # A user name and runtime folder of its own: the hand-off server of
        # this install never meets another one's.
        env["USER"] = f"qmbench_{os.getpid()}_{_installs[0]}"
        runtime = os.path.join(self.run_dir, "xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        env.update({
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.root, "xdg-config"),
            "QUILLMERE_SERVICE_BASE": "http://127.0.0.1:9",
            "QT_QPA_PLATFORM": "offscreen",
            "QUILLMERE_LOG": "1",
        })
        return env

    def app_log(self):
        try:
            with open(self.app_log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def launch(self):
        """Starts the window process (which starts the engine process)."""
        self.proc = self.ctx.processes.start([self.exe], env=self.env, cwd=self.root,
                                             log_path=os.path.join(self.run_dir, "quillmere.out"))
        return self.proc

    def check_alive(self):
        if self.proc is not None and self.proc.poll() is not None:
            raise RuntimeError(f"quillmere exited with code {self.proc.returncode}; see {self.app_log_path}")

    def wait_window_up(self):
        def up():
            self.check_alive()
            return WINDOW_UP_LINE in self.app_log()
        wait_until(up, min(120, self.ctx.timeout_s), 0.05, "the quillmere window to come up")

    def start_hand_off(self, target):
        """Launches `quillmere target` again: it hands the target to the running window and exits."""
        return self.ctx.processes.start([self.exe, target], env=self.env, cwd=self.root,
                                        log_path=os.path.join(self.run_dir, "quillmere-handoff.out"))

    def finish_hand_off(self, proc, timeout=60):
        try:
            proc.wait(timeout=timeout)
        finally:
            self.ctx.processes.stop(proc)
        if proc.returncode != 0:
            raise RuntimeError(f"the hand-off launch exited with code {proc.returncode}")

    def stop(self):
        if self.proc is not None:
            # SIGTERM to the window's group ends both processes; the figures are taken by then.
            self.ctx.processes.stop(self.proc, grace=30)
            self.proc = None

    def quit(self, timeout=120):
        """The orderly quit a user gets: SIGTERM to the window process alone, which saves
        the session, has the engine write its resume data and shuts the engine down."""
        if self.proc is None:
            return
        try:
            os.kill(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=timeout)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        finally:
            self.stop()

    def run_tool(self, argv, name, timeout):
        """Runs a bench program to its end (bounded) and returns its output."""
        log = os.path.join(self.run_dir, f"quillmere-{name}.out")
        if os.path.exists(log):
            os.remove(log)
        env = dict(getattr(self, "env", None) or os.environ)
        env.pop("QUILLMERE_LOG", None)  # the bench programs time the program as users run it: no app.log
        proc = self.ctx.processes.start(argv, env=env, cwd=self.run_dir, log_path=log)
        try:
            proc.wait(timeout=timeout)
        except Exception:
            raise TimeoutError(f"{os.path.basename(argv[0])} did not finish in {timeout:.0f} s (see {log})")
        finally:
            self.ctx.processes.stop(proc)
        with open(log, errors="replace") as f:
            output = f.read()
        if proc.returncode != 0:
            raise RuntimeError(f"{os.path.basename(argv[0])} failed ({proc.returncode}): {output[-400:]}")
        return output


def download(ctx, swarm, run_dir, transport):
    """Hand-off of the .torrent to the started, idle window; done when the
    tracker's scrape counts one more completed download (the engine announces
    completion at once). CPU is the window's process tree (window + engine).
    Also returns handoff_seconds: from the hand-off launch until the window
    logs that it received the target (part of `seconds`)."""
    q = Install(ctx, run_dir, transport=transport)
    try:
        q.launch()
        q.wait_window_up()
        before = swarm.tracker.scrape(swarm.info_hash).get("downloaded", 0)
        cpu0 = cpu_seconds(q.proc.pid)
        t0 = time.monotonic()
        # The hand-off launch runs in the background: the clock and the wait go on meanwhile.
        handoff = q.start_hand_off(os.path.abspath(swarm.torrent_path))

        received = {}

        def complete():
            q.check_alive()
            if handoff.poll() not in (None, 0):
                raise RuntimeError(f"the hand-off launch exited with code {handoff.returncode}")
            if "at" not in received and HANDOFF_LINE in q.app_log():
                received["at"] = time.monotonic()
            return swarm.tracker.scrape(swarm.info_hash).get("downloaded", 0) > before
        wait_until(complete, ctx.timeout_s, 0.05, "quillmere to complete the download")
        seconds = time.monotonic() - t0
        q.finish_hand_off(handoff)
        cpu = cpu_seconds(q.proc.pid) - cpu0
        return {"seconds": seconds, "cpu_seconds": cpu, "completion_signal": "tracker scrape 'downloaded'",
                "handoff_seconds": received.get("at", t0) - t0}
    finally:
        q.stop()
        shutil.rmtree(q.downloads, ignore_errors=True)


def recheck(ctx, payload_path, torrent_path, info_hash, run_dir):
    """The data in place (hard link), then the program's add of existing data
    (seed if it exists, forced recheck) through the bridge into the real
    engine process; done when the engine reports the torrent checked and
    seeding (core_proxy_recheck_bench)."""
    q = Install(ctx, run_dir)
    try:
        with open(torrent_path, "rb") as f:
            name = bencode.decode(f.read())[b"info"][b"name"].decode()
        target = os.path.join(q.downloads, name)
        try:
            os.link(payload_path, target)
        except OSError:
            os.symlink(os.path.abspath(payload_path), target)
        out = q.run_tool([ctx.tool("core_proxy_recheck_bench"), "--engine-exe", q.exe, "--config", q.config_path,
                          "--torrent", os.path.abspath(torrent_path), "--save-path", q.downloads,
                          "--timeout", str(ctx.timeout_s)], "recheck", timeout=ctx.timeout_s + 60)
        match = re.search(r"^seconds ([0-9.]+)$", out, re.M)
        if not match:
            raise RuntimeError(f"no time in the recheck output: {out[-400:]}")
        return {"seconds": float(match.group(1))}
    finally:
        shutil.rmtree(q.downloads, ignore_errors=True)


def create(ctx, source, output, piece_size, run_dir):
    """A .torrent made from `source` by the real engine process through the
    bridge, as the window's create flow runs it (core_proxy_create_bench):
    started in the engine, hashed on its threads, progress polled."""
    q = Install(ctx, run_dir)
    if os.path.exists(output):
        os.remove(output)
    out = q.run_tool([ctx.tool("core_proxy_create_bench"), "--engine-exe", q.exe, "--config", q.config_path,
                      "--source", os.path.abspath(source), "--output", os.path.abspath(output),
                      "--piece-size", str(piece_size), "--timeout", str(ctx.timeout_s)], "create",
                     timeout=ctx.timeout_s + 60)
    match = re.search(r"^seconds ([0-9.]+)$", out, re.M)
    if not match:
        raise RuntimeError(f"no time in the create output: {out[-400:]}")
    return {"seconds": float(match.group(1))}


def snapshot(ctx, torrent_files, run_dir):
    """get_status_snapshot round trips (ms) through the bridge to the real
    engine process with all torrents added and paused."""
    q = Install(ctx, run_dir)
    listing = os.path.join(q.run_dir, "quillmere-snapshot-torrents.txt")
    with open(listing, "w") as f:
        f.writelines(f"{h} {os.path.abspath(p)}\n" for p, h in torrent_files)
    out = q.run_tool([ctx.tool("core_proxy_snapshot_bench"), "--engine-exe", q.exe, "--config", q.config_path,
                      "--torrent-list", listing, "--rounds", str(SNAPSHOT_ROUNDS),
                      "--interval-ms", str(SNAPSHOT_INTERVAL_MS)], "snapshot",
                     timeout=ctx.timeout_s)
    samples = [float(v) for v in re.findall(r"^sample_ms ([0-9.]+)$", out, re.M)]
    seen = re.search(r"^torrents (\d+)$", out, re.M)
    if not samples or not seen or int(seen.group(1)) != len(torrent_files):
        raise RuntimeError(f"snapshot bench did not see all {len(torrent_files)} torrents: {out[-400:]}")
    return samples


def window_holds(log):
    """The longest hold of the window's event loop in each phase of the
    timed session, in ms (0 when none reached the 20 ms the log starts at):
    the restore (until the whole list is drawn), the running session after it
    (ticks and periodic saves) and the quit (from the quit signal on)."""
    longest = {"restore": 0, "running": 0, "quit": 0}
    phase = "restore"
    for line in log.splitlines():
        if phase == "restore" and RESTORED_LINE in line:
            phase = "running"
        elif phase != "quit" and QUIT_LINE in line:
            phase = "quit"
        match = HELD_LINE.search(line)
        if match:
            longest[phase] = max(longest[phase], int(match.group(1)))
    return {f"held_{name}_ms": value for name, value in longest.items()}


def start_and_memory(ctx, torrent_files, run_dir):
    """Launch with N saved paused torrents until the window has drawn the
    whole restored list (all N); memory summed over window + engine:
    peak = the larger of VmHWM and the largest sampled RSS, anon peak = the
    largest sampled RssAnon, steady = one sample STEADY_AFTER_S after the list was drawn.
    The first drawn rows (the restore's first batch) are timed as well.

    The saved session is written in the program's store format (all N held
    paused, seeded_install_bench); a first, untimed session restores it and
    quits the orderly way, so the timed start also finds the engine's resume
    data, as after any earlier session."""
    count = len(torrent_files)
    with VirtualDisplay(ctx, "xvfb-quillmere.log") as display:
        return _start_and_memory_on(ctx, torrent_files, run_dir, display)


def _start_and_memory_on(ctx, torrent_files, run_dir, display):
    # Drawn on a virtual X display like the desktop peers: with the offscreen
    # platform the window's back buffer would be counted as the client's own
    # memory, while on X it lives in shared memory, as theirs does.
    count = len(torrent_files)
    q = Install(ctx, run_dir, torrent_files=torrent_files)
    q.env.update(display.environment())
    # Every hold of the window's event loop of 20 ms or more is logged (its
    # timer wakes the window often, so only this row turns it on).
    q.env["QUILLMERE_LAG_LOG"] = "1"
    q.launch()
    wait_until(lambda: q.check_alive() or RESTORED_LINE in q.app_log(), ctx.timeout_s, 0.1,
               f"the first quillmere session to restore {count} torrents")
    q.quit()
    # The timed session's own lines only.
    os.replace(q.app_log_path, q.app_log_path + ".first-session")
    peak = PeakMemory(lambda: q.proc.pid)
    first_rows = []

    def restored():
        peak.sample()
        q.check_alive()
        log = q.app_log()
        if not first_rows and FIRST_TICK_LINE in log:
            first_rows.append(time.monotonic())
        match = re.search(re.escape(RESTORED_LINE) + r"(\d+)", log)
        return int(match.group(1)) if match else None

    try:
        t0 = time.monotonic()
        q.launch()
        drawn = wait_until(restored, ctx.timeout_s, POLL_S, f"quillmere to draw its restored list of {count} torrents")
        start_seconds = time.monotonic() - t0
        if drawn != count:
            raise RuntimeError(f"the restored list had {drawn} of {count} torrents")
        result = {"start_seconds": start_seconds, **peak.settle(STEADY_AFTER_S)}
        if first_rows:
            result["first_rows_seconds"] = first_rows[0] - t0
        # The two processes apart: the engine's anonymous memory per torrent.
        window_anon = memory_mib(q.proc.pid).get("anon", 0.0)
        engine_anon = sum(memory_mib(pid).get("anon", 0.0) for pid in process_tree(q.proc.pid) if pid != q.proc.pid)
        result["window_anon_mib"] = window_anon
        result["engine_anon_mib"] = engine_anon
        result["engine_anon_kib_per_torrent"] = engine_anon * 1024.0 / max(1, count)
        # The window's periodic session save (every 20 s from 400 torrents on) has run once
        # before the quit, so the holds after the restore include one.
        time.sleep(max(0.0, t0 + start_seconds + SESSION_SAVE_PERIOD_S + 2.0 - time.monotonic()))
        # The orderly quit: the session saved, resume data written, both processes ended.
        quit_started = time.monotonic()
        q.quit(timeout=ctx.timeout_s)
        result["quit_seconds"] = time.monotonic() - quit_started
        result.update(window_holds(q.app_log()))
        return result
    finally:
        q.stop()


def peers_and_pieces(ctx, run_dir, peers=200, pieces=40000, rounds=50):
    """The properties dialog's queries and refresh for one torrent of `pieces`
    pieces with `peers` connected fake peers, through the bridge into the real
    engine process (core_proxy_peers_bench); returns its figures by name."""
    q = Install(ctx, run_dir)
    try:
        env_work = os.path.join(q.run_dir, "peers-work")
        out = q.run_tool([ctx.tool("core_proxy_peers_bench"), "--engine-exe", q.exe, "--config", q.config_path,
                          "--work", env_work, "--peers", str(peers), "--pieces", str(pieces),
                          "--rounds", str(rounds), "--timeout", str(min(ctx.timeout_s, 300))], "peers",
                         timeout=ctx.timeout_s + 300)
        figures = {name: float(value) for name, value in re.findall(r"^figure (\w+) ([0-9.]+)$", out, re.M)}
        if "get_pieces_median_ms" not in figures or "refresh_models_median_ms" not in figures:
            raise RuntimeError(f"no figures in the peers bench output: {out[-400:]}")
        return figures
    finally:
        shutil.rmtree(q.downloads, ignore_errors=True)
