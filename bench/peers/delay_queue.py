"""Holds every packet of a netfilter queue for a fixed time, then lets it go.

    python3 -m bench.peers.delay_queue --queue 7 --delay-ms 25

The network row's link emulation (netem on `lo`) without the netem qdisc, for
kernels built without it: an iptables NFQUEUE rule on loopback's OUTPUT
hands every packet here once; this process keeps only the packet ids (the
kernel keeps the packets) and accepts them in arrival order `delay-ms`
later. Losses are dropped before the queue by iptables' statistic match.
The delay is constant, so packets leave in the order they came and one batch
verdict releases everything that is due. Runs until SIGTERM; prints "ready"
once bound and, on exit, how many packets it held.
"""
import argparse
import collections
import select
import signal
import socket
import struct
import sys
import time

NETLINK_NETFILTER = 12
NFNL_SUBSYS_QUEUE = 3
NFQNL_MSG_PACKET, NFQNL_MSG_VERDICT, NFQNL_MSG_CONFIG, NFQNL_MSG_VERDICT_BATCH = 0, 1, 2, 3
NFQA_PACKET_HDR, NFQA_VERDICT_HDR = 1, 2
NFQA_CFG_CMD, NFQA_CFG_PARAMS, NFQA_CFG_QUEUE_MAXLEN = 1, 2, 3
NFQNL_CFG_CMD_BIND, NFQNL_CFG_CMD_UNBIND = 1, 2
NFQNL_COPY_META = 1
NLM_F_REQUEST, NLM_F_ACK = 1, 4
NLMSG_ERROR = 2
NF_ACCEPT = 1
SOL_NETLINK, NETLINK_NO_ENOBUFS = 270, 5
_NLMSG = struct.Struct("=IHHII")
_NFGEN = struct.Struct("=BBH")


def _attr(kind, payload):
    length = 4 + len(payload)
    return struct.pack("=HH", length, kind) + payload + b"\0" * ((4 - length % 4) % 4)


class Queue:
    def __init__(self, number, maxlen):
        self.number = number
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_NETFILTER)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.setsockopt(SOL_NETLINK, NETLINK_NO_ENOBUFS, 1)
        self.sock.bind((0, 0))
        self.seq = 0
        self._config(_attr(NFQA_CFG_CMD, struct.pack("!BxH", NFQNL_CFG_CMD_BIND, socket.AF_INET)))
        self._config(_attr(NFQA_CFG_PARAMS, struct.pack("!IB", 0, NFQNL_COPY_META))
                     + _attr(NFQA_CFG_QUEUE_MAXLEN, struct.pack("!I", maxlen)))

    def _send(self, msg_type, payload, flags=NLM_F_REQUEST):
        self.seq += 1
        body = _NFGEN.pack(socket.AF_UNSPEC, 0, socket.htons(self.number)) + payload
        self.sock.send(_NLMSG.pack(_NLMSG.size + len(body), (NFNL_SUBSYS_QUEUE << 8) | msg_type, flags,
                                   self.seq, 0) + body)

    def _config(self, payload):
        """A configuration message, checked through the kernel's acknowledgement."""
        self._send(NFQNL_MSG_CONFIG, payload, NLM_F_REQUEST | NLM_F_ACK)
        reply = self.sock.recv(65536)
        _, kind, _, _, _ = _NLMSG.unpack_from(reply)
        if kind == NLMSG_ERROR:
            (error,) = struct.unpack_from("=i", reply, _NLMSG.size)
            if error != 0:
                raise OSError(-error, f"nfqueue configuration refused: {socket.errno.errorcode.get(-error, error)}")

    def packet_ids(self, data):
        """Ids of the queued packets announced in one received buffer."""
        ids = []
        offset = 0
        while offset + _NLMSG.size <= len(data):
            length, kind, _, _, _ = _NLMSG.unpack_from(data, offset)
            if length < _NLMSG.size:
                break
            if kind == (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET:
                at = offset + _NLMSG.size + _NFGEN.size
                end = offset + length
                while at + 4 <= end:
                    attr_len, attr_type = struct.unpack_from("=HH", data, at)
                    if attr_len < 4:
                        break
                    if attr_type & 0x7FFF == NFQA_PACKET_HDR:
                        ids.append(struct.unpack_from("!I", data, at + 4)[0])
                        break
                    at += (attr_len + 3) & ~3
            offset += (length + 3) & ~3
        return ids

    def accept_through(self, packet_id):
        """Accepts every queued packet with an id up to `packet_id`."""
        self._send(NFQNL_MSG_VERDICT_BATCH, _attr(NFQA_VERDICT_HDR, struct.pack("!II", NF_ACCEPT, packet_id)))

    def close(self):
        try:
            self._send(NFQNL_MSG_CONFIG, _attr(NFQA_CFG_CMD, struct.pack("!BxH", NFQNL_CFG_CMD_UNBIND, 0)))
        except OSError:
            pass
        self.sock.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--queue", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--maxlen", type=int, default=65536, help="packets the kernel may hold for this queue")
    args = parser.parse_args(argv)
    delay = args.delay_ms / 1000.0
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    queue = Queue(args.queue, args.maxlen)
    held = collections.deque()  # (due time, packet id), in arrival order
    total = 0
    print("ready", flush=True)
    try:
        while not stop:
            now = time.monotonic()
            wait = max(0.0, held[0][0] - now) if held else 0.5
            readable, _, _ = select.select([queue.sock], [], [], wait)
            if readable:
                arrived = time.monotonic() + delay
                while True:
                    try:
                        data = queue.sock.recv(65536, socket.MSG_DONTWAIT)
                    except (BlockingIOError, InterruptedError):
                        break
                    for packet_id in queue.packet_ids(data):
                        held.append((arrived, packet_id))
                        total += 1
            now = time.monotonic()
            last = None
            while held and held[0][0] <= now:
                last = held.popleft()[1]
            if last is not None:
                queue.accept_through(last)
    finally:
        if held:
            queue.accept_through(held[-1][1])
        queue.close()
        print(f"held {total} packets", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
