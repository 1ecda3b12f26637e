"""What every row of a benchmark run shares: the build, a scratch folder,
the started processes and the large payload."""
import os

from . import torrents
from .procs import Processes


class Context:
    def __init__(self, build_dir, work_dir, runs, size_mib, timeout_s):
        self.build_dir = os.path.abspath(build_dir)
        self.work_dir = os.path.abspath(work_dir)
        self.runs = runs
        self.size_mib = size_mib
        self.timeout_s = timeout_s  # the bound on any one run of any one client
        self.processes = Processes()
        self.log_dir = os.path.join(self.work_dir, "logs")
        os.makedirs(self.log_dir, exist_ok=True)

    @property
    def quillmere_exe(self):
        return os.path.join(self.build_dir, "quillmere")

    def tool(self, name):
        """A benchmark program built beside quillmere (bench/*.cpp)."""
        return os.path.join(self.build_dir, name)

    def scratch(self, *parts):
        path = os.path.join(self.work_dir, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def payload(self, size_mib=None):
        """(path, size) of the large single file shared by the download and recheck rows
        (of `size_mib` MiB where a row asks for another size)."""
        size_mib = size_mib or self.size_mib
        size = size_mib * torrents.MIB
        path = os.path.join(self.work_dir, "payload", f"payload-{size_mib}MiB.bin")
        torrents.write_payload(path, size)
        return path, size

    @staticmethod
    def order(clients, run_index):
        """The clients rotated by run, so no client always goes first (or last)."""
        shift = run_index % len(clients)
        return clients[shift:] + clients[:shift]
