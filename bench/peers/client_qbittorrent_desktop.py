"""The desktop qBittorrent (the `qbittorrent` package, Qt window) as a peer of
the start and memory rows, drawn on a virtual display of its own.

It shares qbittorrent-nox's profile settings (client_qbittorrent.py: DHT,
LSD, PeX, UPnP/NAT-PMP off, loopback only) and turns on the same Web API,
bound to 127.0.0.1, which lists its torrents exactly as -nox does. HOME and
the XDG folders point into the run folder, so no earlier profile is seen.
"""
import os

from . import client_qbittorrent
from .display import VirtualDisplay

EXE = "/usr/bin/qbittorrent"


class DesktopQbtInstance(client_qbittorrent.QbtInstance):
    exe = EXE
    label = "qbittorrent (desktop)"

    def __init__(self, ctx, run_dir, display, **kwargs):
        self.display = display
        super().__init__(ctx, run_dir, **kwargs)

    def extra_settings(self):
        # No tray icon, splash, exit question or add dialog: nothing waits on a click.
        return {"Preferences": {
            "General\\SystrayEnabled": "false",
            "General\\CloseToTray": "false",
            "General\\MinimizeToTray": "false",
            "General\\ExitConfirm": "false",
            "General\\NoSplashScreen": "true",
            "General\\StartMinimized": "false",
        }, "AddNewTorrentDialog": {"Enabled": "false"}}

    def extra_environment(self):
        runtime = os.path.join(self.run_dir, "home", "xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return {**self.display.environment(), "XDG_RUNTIME_DIR": runtime}

    def extra_arguments(self):
        return ["--no-splash"]


def start_and_memory(ctx, torrent_files, run_dir):
    """The -nox measurement (client_qbittorrent.start_and_memory) of the desktop client: N torrents added
    paused in an untimed session that quits cleanly, then the timed launch until the Web API lists all N."""
    if not os.path.exists(EXE):
        raise RuntimeError("qbittorrent is not installed (scripts/install-deps.sh --bench)")
    with VirtualDisplay(ctx, "xvfb-qbittorrent.log") as display:
        return client_qbittorrent.start_and_memory(
            ctx, torrent_files, run_dir, lambda: DesktopQbtInstance(ctx, run_dir, display))
