"""Runs the peer benchmarks and prints one table.

    python3 -m bench.peers.run --build build-release [--rows download,recheck] [--runs 3]
    python3 -m bench.peers.run --build build-release --rows network [--network-mib 256]   (root, own netns)
    python3 -m bench.peers.run --build build-h --rows interop   (any build holding quillmere and
                                                                 core_proxy_interop_bench, Debug too)
"""
import argparse
import datetime
import importlib
import os
import platform
import sys
import traceback

from .context import Context
from .results import Results

ROWS = ["download", "recheck", "snapshot", "tick", "start", "memory", "network", "relink", "create", "peers",
        "interop", "import"]
# The network row changes loopback's link inside the runner's private network namespace (root
# only) and takes long under loss; the import row has two real clients check a thousand
# torrents each before it measures anything. Both run when asked for by name.
DEFAULT_ROWS = [r for r in ROWS if r not in ("network", "import")]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="release build folder holding quillmere and the bench programs")
    parser.add_argument("--rows", default=",".join(DEFAULT_ROWS),
                        help=f"comma-separated rows of {', '.join(ROWS)} (default: all but network and import)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each client per row")
    parser.add_argument("--size-mib", type=int, default=2048, help="payload size of the download and recheck rows")
    parser.add_argument("--network-mib", type=int, default=256,
                        help="payload size of the network row at 25 ms each way, 0.1 %% loss")
    parser.add_argument("--network-harsh-mib", type=int, default=32,
                        help="payload size of the network row at 50 ms each way, 1 %% loss")
    parser.add_argument("--torrents", type=int, default=None,
                        help="torrents of the snapshot, start and memory rows (default 2000) and, when given, of "
                             "the tick row (default 2000 and 10000)")
    parser.add_argument("--import-count", type=int, default=1000,
                        help="torrents per client of the import row's profiles")
    parser.add_argument("--interop-mib", type=int, default=4, help="payload size of the interop row's transfers")
    parser.add_argument("--timeout", type=float, default=600, help="seconds any one client run may take")
    parser.add_argument("--work", default="bench-work", help="scratch folder (payloads are kept for reuse)")
    parser.add_argument("--out", default="bench-results", help="folder for the result table (.md and .json)")
    args = parser.parse_args(argv)

    rows = [r.strip() for r in args.rows.split(",") if r.strip()]
    unknown = [r for r in rows if r not in ROWS]
    if unknown:
        parser.error(f"unknown rows: {', '.join(unknown)} (known: {', '.join(ROWS)})")
    if not os.path.exists(os.path.join(args.build, "quillmere")):
        parser.error(f"no quillmere executable in {args.build}")

    ctx = Context(args.build, args.work, args.runs, args.size_mib, args.timeout)
    ctx.torrent_count = args.torrents if args.torrents is not None else 2000
    ctx.tick_counts = (args.torrents,) if args.torrents is not None else None
    ctx.network_mib = args.network_mib
    ctx.network_harsh_mib = args.network_harsh_mib
    ctx.interop_mib = args.interop_mib
    ctx.import_count = args.import_count
    results = Results()
    failed = []
    try:
        for row in rows:
            print(f"== {row}", flush=True)
            try:
                importlib.import_module(f".row_{row}", __package__).run(ctx, results)
            except Exception as error:  # one broken row must not lose the others' figures
                failed.append(row)
                results.note(f"row {row} failed: {error}")
                traceback.print_exc()
            finally:
                ctx.processes.stop_all()
    finally:
        ctx.processes.stop_all()

    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    header = (f"# Quillmere peer benchmarks {stamp}\n\n{platform.node()}, {os.cpu_count()} cores, "
              f"{args.runs} runs per client, payload {args.size_mib} MiB, {ctx.torrent_count} torrents")
    if "network" in rows:
        header += f", network payloads {args.network_mib} / {args.network_harsh_mib} MiB"
    os.makedirs(args.out, exist_ok=True)
    stem = os.path.join(args.out, f"peers-{stamp}")
    results.write(stem, header)
    print()
    print(results.table())
    print(f"\nWritten to {stem}.md and {stem}.json")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
