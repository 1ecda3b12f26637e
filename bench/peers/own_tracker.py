"""A small HTTP tracker on 127.0.0.1 inside the runner that never hands a
peer its own address.

opentracker answers an announce with every peer of the swarm, the asking
one included. Where every client shares 127.0.0.1, a client that keeps one
peer per address (Quillmere's engine does) then dials itself, takes the
address for its own and refuses every other client at 127.0.0.1 from then
on. On a real network the other clients have addresses of their own; here
the tracker leaves the asking peer (same port) out of its reply instead.

Same surface as tracker.Tracker where the interop row uses it: port,
announce_url, scrape(), seeders(), and a thread ended by stop().
"""
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import bencode

INTERVAL_S = 30


class OwnTracker:
    def __init__(self, info_hashes):
        self.allowed = {h.lower() for h in info_hashes}
        self.swarms = {}  # info hash (hex) -> {port: {"seed": bool, "seen": time}}
        self.downloaded = {}
        self.lock = threading.Lock()
        tracker = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                tracker._answer(self)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, name="own-tracker", daemon=True)
        self.thread.start()

    @property
    def announce_url(self):
        return f"http://127.0.0.1:{self.port}/announce"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)

    # -- requests ------------------------------------------------------------------------------
    def _answer(self, request):
        url = urllib.parse.urlsplit(request.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True, encoding="latin-1")
        raw = query.get("info_hash", [""])
        hashes = [value.encode("latin-1").hex() for value in raw if value]
        if url.path == "/announce" and len(hashes) == 1:
            body = self._announce(hashes[0], query)
        elif url.path == "/scrape":
            body = self._scrape(hashes)
        else:
            body = {"failure reason": "unknown request"}
        data = bencode.encode(body)
        request.send_response(200)
        request.send_header("Content-Type", "text/plain")
        request.send_header("Content-Length", str(len(data)))
        request.end_headers()
        request.wfile.write(data)

    def _announce(self, info_hash, query):
        if info_hash not in self.allowed:
            return {"failure reason": "Requested download is not authorized for use with this tracker."}
        try:
            port = int(query.get("port", ["0"])[0])
            left = int(query.get("left", ["1"])[0])
        except ValueError:
            return {"failure reason": "bad port or left"}
        event = query.get("event", [""])[0]
        with self.lock:
            swarm = self.swarms.setdefault(info_hash, {})
            if event == "stopped":
                swarm.pop(port, None)
            else:
                if event == "completed":
                    self.downloaded[info_hash] = self.downloaded.get(info_hash, 0) + 1
                swarm[port] = {"seed": left == 0, "seen": time.monotonic()}
            others = [p for p in swarm if p != port]
            complete = sum(1 for p in swarm.values() if p["seed"])
            incomplete = len(swarm) - complete
        peers = b"".join(bytes([127, 0, 0, 1]) + p.to_bytes(2, "big") for p in others)
        return {"interval": INTERVAL_S, "min interval": 1, "complete": complete, "incomplete": incomplete,
                "peers": peers}

    def _scrape(self, hashes):
        files = {}
        with self.lock:
            for info_hash in hashes:
                swarm = self.swarms.get(info_hash, {})
                complete = sum(1 for p in swarm.values() if p["seed"])
                files[bytes.fromhex(info_hash)] = {"complete": complete, "incomplete": len(swarm) - complete,
                                                   "downloaded": self.downloaded.get(info_hash, 0)}
        return {"files": files}

    # -- what the row asks -----------------------------------------------------------------------
    def scrape(self, info_hash_hex):
        with self.lock:
            swarm = self.swarms.get(info_hash_hex.lower(), {})
            complete = sum(1 for p in swarm.values() if p["seed"])
            return {"complete": complete, "incomplete": len(swarm) - complete,
                    "downloaded": self.downloaded.get(info_hash_hex.lower(), 0)}

    def seeders(self, info_hash_hex):
        return self.scrape(info_hash_hex).get("complete", 0)
