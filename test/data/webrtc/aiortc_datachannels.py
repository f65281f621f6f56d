# An independent WebRTC endpoint (aiortc) with data channels against one WebRTC transport of the
# worker. The channels are negotiated out of band with fixed stream ids: the endpoint sends on
# 1 (ordered), 2 (unordered), 3 (unordered, at most 3 retransmissions) and 4 (unordered, 5 s
# lifetime); the worker echoes each through its data producers to data consumers on 11 to 14.
# The test host writes JSON lines and reads key=value lines:
#
#   in:  T                          {"ufrag", "pwd", "fingerprint", "ip", "port", "priority"} of
#                                   the worker transport (its sha-256 fingerprint)
#   out: offer fingerprint=F        the endpoint's DTLS fingerprint; it is the DTLS client
#   in:  {"count": N, "large": L}   once the host made the data producers and consumers: N
#                                   messages on each of 1 to 4, then one of L bytes on 1
#   out: echoed ordered=N inOrder=0|1 unordered=N partial=N lifetime=N large=L intact=0|1
#                                   once every echo came back (or the time ran out)
#   in:  {"close": ID}              the endpoint closes channel ID
#   out: closed id=ID               whenever a channel closes, whoever closed it
#   in:  {}                         the endpoint closes
#   out: bye
#
# Exits non-zero when aiortc is missing.
import asyncio
import json
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import SessionDescription

TIMEOUT = 20

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

# Send side, echo side and the channel options of each data channel.
CHANNELS = {
    "ordered": (1, 11, {"ordered": True}),
    "unordered": (2, 12, {"ordered": False}),
    "partial": (3, 13, {"ordered": False, "maxRetransmits": 3}),
    "lifetime": (4, 14, {"ordered": False, "maxPacketLifeTime": 5000}),
}


def emit(name, values):
    print(" ".join([name] + ["%s=%s" % item for item in values.items()]), flush=True)


async def read_line():
    line = await asyncio.get_event_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit("host went away")
    return json.loads(line)


def worker_answer(transport, offer):
    description = SessionDescription.parse(offer)
    mid = description.media[0].rtp.muxId or "0"
    return "\r\n".join(
        [
            "v=0",
            "o=- 1 1 IN IP4 127.0.0.1",
            "s=-",
            "t=0 0",
            "a=ice-lite",
            "a=group:BUNDLE %s" % mid,
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
            "c=IN IP4 %s" % transport["ip"],
            "a=mid:%s" % mid,
            "a=sctp-port:5000",
            "a=max-message-size:262144",
            "a=ice-ufrag:%s" % transport["ufrag"],
            "a=ice-pwd:%s" % transport["pwd"],
            "a=fingerprint:sha-256 %s" % transport["fingerprint"],
            "a=setup:passive",
            "a=candidate:udpcandidate 1 udp %d %s %d typ host"
            % (transport["priority"], transport["ip"], transport["port"]),
            "a=end-of-candidates",
        ]
    ) + "\r\n"


async def main():
    transport = await read_line()
    pc = RTCPeerConnection()
    send = {}
    echo = {}
    received = {name: [] for name in CHANNELS}
    opened = asyncio.Event()
    done = asyncio.Event()
    expected = {"count": None, "large": None}

    def check_done():
        count = expected["count"]
        if count is None:
            return
        if all(len(received[name]) >= count for name in CHANNELS if name != "ordered"):
            if len(received["ordered"]) >= count + 1:
                done.set()

    for name, (send_id, echo_id, options) in CHANNELS.items():
        send[name] = pc.createDataChannel(name, negotiated=True, id=send_id, **options)
        channel = pc.createDataChannel(name + "-echo", negotiated=True, id=echo_id, **options)
        echo[name] = channel

        def on_message(message, name=name):
            received[name].append(message)
            check_done()

        channel.on("message", on_message)

    for channel in list(send.values()) + list(echo.values()):

        def on_close(channel=channel):
            emit("closed", {"id": channel.id})

        channel.on("close", on_close)

    send["ordered"].on("open", opened.set)

    await pc.setLocalDescription(await pc.createOffer())
    fingerprint = next(
        f
        for f in SessionDescription.parse(pc.localDescription.sdp).media[0].dtls.fingerprints
        if f.algorithm == "sha-256"
    )
    await pc.setRemoteDescription(
        RTCSessionDescription(worker_answer(transport, pc.localDescription.sdp), "answer")
    )
    emit("offer", {"fingerprint": fingerprint.value.upper()})

    request = await read_line()
    count = request["count"]
    large = bytes((i * 7) % 251 for i in range(request["large"]))

    await asyncio.wait_for(opened.wait(), TIMEOUT)

    for i in range(count):
        for name in CHANNELS:
            send[name].send("%s-%d" % (name, i))
    send["ordered"].send(large)
    expected["count"] = count
    check_done()

    try:
        await asyncio.wait_for(done.wait(), TIMEOUT)
    except asyncio.TimeoutError:
        pass

    ordered = [m for m in received["ordered"] if isinstance(m, str)]
    bulky = [m for m in received["ordered"] if isinstance(m, bytes)]
    emit(
        "echoed",
        {
            "ordered": len(ordered),
            "inOrder": int(ordered == ["ordered-%d" % i for i in range(count)]),
            "unordered": len(set(received["unordered"])),
            "partial": len(set(received["partial"])),
            "lifetime": len(set(received["lifetime"])),
            "large": len(bulky[0]) if bulky else 0,
            "intact": int(bool(bulky) and bulky[0] == large),
        },
    )

    while True:
        request = await read_line()
        if "close" not in request:
            break
        channel_id = request["close"]
        for channel in list(send.values()) + list(echo.values()):
            if channel.id == channel_id:
                channel.close()

    await pc.close()
    emit("bye", {})


asyncio.run(main())
