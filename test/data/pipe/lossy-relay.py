#!/usr/bin/python3
"""A UDP relay between two pipe transports that loses one media packet.

    lossy-relay.py PORT_A PORT_B SSRC INDEX

Binds two sockets on 127.0.0.1 and prints "ports A B" (their ports). What arrives on socket A
goes to PORT_B from socket B, what arrives on B goes to PORT_A from A. The INDEXth RTP packet
with SSRC that arrives on A (counted from 1; the SRTP header is in the clear) is dropped, and
"dropped seq N" printed. Runs until killed.
"""
import selectors
import socket
import struct
import sys


def main():
    port_a, port_b, ssrc, index = (int(arg) for arg in sys.argv[1:5])
    side_a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    side_b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    side_a.bind(("127.0.0.1", 0))
    side_b.bind(("127.0.0.1", 0))
    print("ports", side_a.getsockname()[1], side_b.getsockname()[1], flush=True)

    selector = selectors.DefaultSelector()
    selector.register(side_a, selectors.EVENT_READ)
    selector.register(side_b, selectors.EVENT_READ)
    seen = 0

    while True:
        for key, _ in selector.select():
            data = key.fileobj.recv(65536)

            if key.fileobj is side_b:
                side_a.sendto(data, ("127.0.0.1", port_a))
                continue

            # RTP, not RTCP (payload types 192-223 in the second byte).
            if len(data) >= 12 and not 192 <= data[1] <= 223:
                if struct.unpack_from("!I", data, 8)[0] == ssrc:
                    seen += 1

                    if seen == index:
                        print("dropped seq", struct.unpack_from("!H", data, 2)[0], flush=True)
                        continue

            side_b.sendto(data, ("127.0.0.1", port_b))


if __name__ == "__main__":
    main()
