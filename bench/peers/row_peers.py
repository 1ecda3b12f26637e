"""Peers: the properties dialog's live queries for one torrent of 40,000
pieces with 200 connected peers (fake peers of the bench program on
127.0.0.2 onwards, in the id styles of common clients), through the bridge
into the real engine process: get_peers and get_pieces against their time-out,
and one refresh of the dialog on the window thread against the refresh period
(its rules and models, and the paint of the peers table and the piece map,
each against 5% of the period)."""
import shutil
import traceback

from .results import QUILLMERE
from .swarm import client_module

PEERS = 200
PIECES = 40000
ROUNDS = 50
# The goal for each part of a refresh: this share of the refresh period.
PART_SHARE = 0.05


def run(ctx, results):
    quillmere = client_module("quillmere", results, "peers")
    if quillmere is None:
        return
    shape = f"{PEERS} peers, {PIECES} pieces"
    last = None
    for run_index in range(ctx.runs):
        run_dir = ctx.scratch("peers", f"run{run_index}")
        print(f"   peers: run {run_index + 1}/{ctx.runs}", flush=True)
        try:
            figures = quillmere.peers_and_pieces(ctx, run_dir, PEERS, PIECES, ROUNDS)
        except Exception as error:
            traceback.print_exc()
            results.note(f"peers run {run_index + 1} failed: {error}")
            continue
        finally:
            shutil.rmtree(run_dir, ignore_errors=True)
        last = figures
        if figures.get("peers", 0) < PEERS:
            results.note(f"peers run {run_index + 1}: the engine held only {figures.get('peers', 0):.0f} of "
                         f"{PEERS} peers")
        for command in ("get_peers", "get_pieces"):
            for stat in ("median", "p95", "max"):
                results.record("Peers", f"{command} round trip, {stat}, {shape}", "quillmere",
                               figures[f"{command}_{stat}_ms"], unit="ms", better="lower", kind=QUILLMERE)
            results.record("Peers", f"{command} p95 as share of its time-out, {shape}", "quillmere",
                           100.0 * figures[f"{command}_p95_ms"] / figures[f"{command}_timeout_ms"], unit="%",
                           better="lower", kind=QUILLMERE)
        period = figures["refresh_period_ms"]
        for part, label in (("refresh_bridge", "dialog refresh through the bridge"),
                            ("refresh_models", "dialog refresh, rules and models"),
                            ("paint_peers", "peers table paint"), ("paint_pieces", "piece map paint")):
            for stat in ("median", "max"):
                results.record("Peers", f"{label}, {stat}, {shape}", "quillmere", figures[f"{part}_{stat}_ms"],
                               unit="ms", better="lower", kind=QUILLMERE)
        results.record("Peers", f"dialog refresh share of the {period / 1000:.1f} s period, {shape}", "quillmere",
                       100.0 * figures["refresh_bridge_median_ms"] / period, unit="%", better="lower", kind=QUILLMERE)
    if last is None:
        return
    for command in ("get_peers", "get_pieces"):
        for stat in ("median", "p95", "max"):
            results.limit("Peers", f"{command} round trip, {stat}, {shape}", "bridge time-out",
                          last[f"{command}_timeout_ms"], unit="ms", better="lower")
        results.limit("Peers", f"{command} p95 as share of its time-out, {shape}", "10% of the time-out", 10.0,
                      unit="%", better="lower")
    period = last["refresh_period_ms"]
    for label in ("dialog refresh through the bridge", "dialog refresh, rules and models", "peers table paint",
                  "piece map paint"):
        for stat in ("median", "max"):
            results.limit("Peers", f"{label}, {stat}, {shape}", "5% of the period", period * PART_SHARE,
                          unit="ms", better="lower")
    results.limit("Peers", f"dialog refresh share of the {period / 1000:.1f} s period, {shape}", "5% of the period",
                  100.0 * PART_SHARE, unit="%", better="lower")
    results.note(f"peers: one torrent of {PIECES} pieces of 16 KiB, {PEERS} fake peers on 127.0.0.2 onwards "
                 f"(libtorrent, qBittorrent, Transmission, aria2 and this client's id styles), each holding 25-95% "
                 f"of the pieces; the engine held {last.get('peers', 0):.0f} peers (connected in "
                 f"{last.get('connect_seconds', 0):.1f} s, {last.get('fake_peers_dropped', 0):.0f} dropped meanwhile); "
                 f"{ROUNDS} calls of each query, alternated; replies {last['get_peers_reply_bytes'] / 1024:.0f} KiB "
                 f"(peers) and {last['get_pieces_reply_bytes'] / 1024:.0f} KiB (pieces) of JSON. The engine's "
                 "options differ from the product's defaults for this run only: max_connections_per_torrent "
                 f"{2 * PEERS}, connections_limit 500, and encryption preferred instead of required (the fake peers speak "
                 "the plain protocol). The dialog refresh through the bridge is refresh_live as "
                 "the dialog's timer runs it (it waits for the engine's answers); the rules and models figure feeds "
                 "the same answers from memory, changed on every call (every peer's rates, a twentieth of the "
                 "pieces). The dialog's own timer fires every "
                 f"{last.get('dialog_interval_ms', 3000) / 1000:.0f} s; the figures are set against the window's "
                 f"{period / 1000:.1f} s period.")
    results.note("peers: the bridge's own part (CPU of one thread, medians of the last run): get_peers encode "
                 f"{last.get('get_peers_encode_cpu_ms', 0):.2f} ms, decode {last.get('get_peers_decode_cpu_ms', 0):.2f} ms; "
                 f"get_pieces encode {last.get('get_pieces_encode_cpu_ms', 0):.2f} ms, decode "
                 f"{last.get('get_pieces_decode_cpu_ms', 0):.2f} ms.")
