# Two independent WebRTC endpoints (aiortc) against two WebRTC transports of the worker: the
# publisher sends audio (Opus) and video (VP8) through the worker to the subscriber, which
# decodes both. The test host writes JSON lines and reads key=value lines:
#
#   in:  {"pub": T, "sub": T}       T: {"ufrag", "pwd", "fingerprint", "ip", "port", "priority"}
#                                   of each worker transport (its sha-256 fingerprint)
#   out: offer fingerprint=F setup=S audio.mid=M audio.midId=I audio.pt=P audio.ssrc=N
#        video.mid=.. video.midId=.. video.pt=.. video.ssrc=.. video.rtxPt=.. video.rtxSsrc=..
#                                   the publisher's offer
#   in:  {"audio": C, "video": C}   what the worker sends the subscriber, C: {"mid", "pt",
#                                   "ssrc", "rtxPt", "rtxSsrc"}; the host has connected the
#                                   publisher's transport by then
#   out: answer fingerprint=F setup=S   the subscriber's answer
#   out: decoded audio=N video=N width=W height=H pliAtPublisherBefore=N pliAtPublisher=N
#        videoPackets=N rtxPackets=N
#                                   once both kinds decoded enough frames, after a NACK and a
#                                   PLI from the subscriber
#   in:  {"ufrag", "pwd"}           (optional) the publisher's transport restarted ICE with these
#   out: restarted oldBefore=R new=R oldAfter=R audio=N video=N
#                                   R: "ok" or the STUN error code of a check with the old
#                                   credentials, the new ones, the old ones again; N: frames
#                                   decoded after that
#   in:  {}                         the subscriber closes
#   out: closed subscriber=1
#   in:  {}                         the publisher closes (or the host kills the process first)
#
#   aiortc_peers.py <publisher setup: active|passive>
#
# The publisher answers for the worker with "setup:<publisher setup>". Exits non-zero when
# aiortc is missing or nothing is decoded in time.
import asyncio
import json
import sys

# No bytecode of worker_sdp beside the sources.
sys.dont_write_bytecode = True

import aioice.ice
from aioice import stun
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc import rtcrtpreceiver, rtcrtpsender
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack
from aiortc.rtp import RTCP_PSFB_PLI, RtcpPsfbPacket
from aiortc.sdp import SessionDescription
from worker_sdp import MID_URI, emit, publisher_answer, subscriber_offer

AUDIO_FRAMES = 25
VIDEO_FRAMES = 15
TIMEOUT = 25

# Host candidates on loopback only, where the worker listens.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

# What the test needs to see of the RTP layers.
counts = {"pli_at_publisher": 0, "rtp": {}}

original_sender_rtcp = rtcrtpsender.RTCRtpSender._handle_rtcp_packet


async def counting_sender_rtcp(self, packet):
    if isinstance(packet, RtcpPsfbPacket) and packet.fmt == RTCP_PSFB_PLI:
        counts["pli_at_publisher"] += 1
    await original_sender_rtcp(self, packet)


rtcrtpsender.RTCRtpSender._handle_rtcp_packet = counting_sender_rtcp

original_receiver_rtp = rtcrtpreceiver.RTCRtpReceiver._handle_rtp_packet


async def recording_receiver_rtp(self, packet, arrival_time_ms):
    counts["rtp"].setdefault(packet.ssrc, []).append(packet.sequence_number)
    await original_receiver_rtp(self, packet, arrival_time_ms)


rtcrtpreceiver.RTCRtpReceiver._handle_rtp_packet = recording_receiver_rtp


async def read_line():
    line = await asyncio.get_event_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit("host went away")
    return json.loads(line)


def describe_offer(sdp):
    description = SessionDescription.parse(sdp)
    result = {}
    for media in description.media:
        mid_id = next(e.id for e in media.rtp.headerExtensions if e.uri == MID_URI)
        info = {"mid": media.rtp.muxId, "midId": mid_id}
        if media.kind == "audio":
            codec = next(c for c in media.rtp.codecs if c.mimeType.lower() == "audio/opus")
            info["pt"] = codec.payloadType
            info["ssrc"] = media.ssrc[0].ssrc
        else:
            codec = next(c for c in media.rtp.codecs if c.mimeType.lower() == "video/vp8")
            rtx = next(
                c
                for c in media.rtp.codecs
                if c.mimeType.lower() == "video/rtx"
                and int(c.parameters.get("apt", -1)) == codec.payloadType
            )
            fid = next(g for g in media.ssrc_group if g.semantic == "FID")
            info.update(
                pt=codec.payloadType,
                rtxPt=rtx.payloadType,
                ssrc=int(fid.items[0]),
                rtxSsrc=int(fid.items[1]),
            )
        result[media.kind] = info
    fingerprint = next(
        f for f in description.media[0].dtls.fingerprints if f.algorithm == "sha-256"
    )
    result["fingerprint"] = fingerprint.value.upper()
    result["setup"] = "actpass"
    return result


# One binding request on the publisher's selected pair with the given credentials of the worker:
# "ok", or the STUN error code.
async def check(connection, ufrag, pwd, nominate):
    pair = next(iter(connection._nominated.values()))
    current = (connection.remote_username, connection.remote_password)
    connection.remote_username, connection.remote_password = ufrag, pwd
    request = connection.build_request(pair, nominate=nominate)
    connection.remote_username, connection.remote_password = current
    try:
        await pair.protocol.request(
            request, pair.remote_addr, integrity_key=pwd.encode("utf8"), retransmissions=2
        )
        return "ok"
    except stun.TransactionFailed as error:
        return error.response.attributes.get("ERROR-CODE", ("failed",))[0]
    except stun.TransactionTimeout:
        return "timeout"


# The worker's transport has new credentials: the old ones work until the new ones are used,
# then the publisher goes on with the new ones (its consent checks too) and media keeps flowing.
async def restart_ice(publisher, credentials, decoded):
    connection = publisher.getTransceivers()[0].sender.transport.transport._connection
    old = (connection.remote_username, connection.remote_password)
    result = {"oldBefore": await check(connection, *old, nominate=False)}
    new = (credentials["ufrag"], credentials["pwd"])
    result["new"] = await check(connection, *new, nominate=True)
    connection.remote_username, connection.remote_password = new
    result["oldAfter"] = await check(connection, *old, nominate=False)
    before = dict(decoded)
    for _ in range(200):
        if (
            decoded["audio"] >= before["audio"] + AUDIO_FRAMES
            and decoded["video"] >= before["video"] + VIDEO_FRAMES
        ):
            break
        await asyncio.sleep(0.05)
    result["audio"] = decoded["audio"] - before["audio"]
    result["video"] = decoded["video"] - before["video"]
    emit("restarted", result)


async def main():
    publisher_setup = sys.argv[1]
    transports = await read_line()
    config = RTCConfiguration(iceServers=[])

    publisher = RTCPeerConnection(config)
    publisher.addTrack(AudioStreamTrack())
    publisher.addTrack(VideoStreamTrack())
    await publisher.setLocalDescription(await publisher.createOffer())

    offer = describe_offer(publisher.localDescription.sdp)
    emit("offer", offer)

    consumers = await read_line()
    await publisher.setRemoteDescription(
        RTCSessionDescription(
            sdp=publisher_answer(transports["pub"], offer, publisher_setup), type="answer"
        )
    )

    subscriber = RTCPeerConnection(config)
    decoded = {"audio": 0, "video": 0, "width": 0, "height": 0}
    receivers = {}
    done = asyncio.Event()

    async def consume(track):
        while True:
            frame = await track.recv()
            decoded[track.kind] += 1
            if track.kind == "video":
                decoded["width"], decoded["height"] = frame.width, frame.height
            if decoded["audio"] >= AUDIO_FRAMES and decoded["video"] >= VIDEO_FRAMES:
                done.set()

    @subscriber.on("track")
    def on_track(track):
        asyncio.ensure_future(consume(track))

    await subscriber.setRemoteDescription(
        RTCSessionDescription(sdp=subscriber_offer(transports["sub"], consumers), type="offer")
    )
    await subscriber.setLocalDescription(await subscriber.createAnswer())

    answer = SessionDescription.parse(subscriber.localDescription.sdp)
    fingerprint = next(
        f for f in answer.media[0].dtls.fingerprints if f.algorithm == "sha-256"
    )
    emit(
        "answer",
        {
            "fingerprint": fingerprint.value.upper(),
            "setup": "active" if answer.media[0].dtls.role == "client" else "passive",
        },
    )

    for transceiver in subscriber.getTransceivers():
        receivers[transceiver.kind] = transceiver.receiver

    await asyncio.wait_for(done.wait(), TIMEOUT)

    # The subscriber asks for a packet again and for a key frame.
    video_ssrc = consumers["video"]["ssrc"]
    seqs = counts["rtp"].get(video_ssrc, [])
    plis_before = counts["pli_at_publisher"]
    await receivers["video"]._send_rtcp_nack(video_ssrc, [seqs[-1]])
    await receivers["video"]._send_rtcp_pli(video_ssrc)

    for _ in range(100):
        if counts["pli_at_publisher"] > plis_before:
            break
        await asyncio.sleep(0.05)

    rtx_ssrc = consumers["video"]["rtxSsrc"]
    decoded.update(
        pliAtPublisherBefore=plis_before,
        pliAtPublisher=counts["pli_at_publisher"],
        videoPackets=len(seqs),
        rtxPackets=len(counts["rtp"].get(rtx_ssrc, [])),
    )
    emit("decoded", decoded)

    # The subscriber closes once the host has looked (after an ICE restart of the publisher's
    # transport, when asked); the publisher then stays until the host kills this process, which
    # makes it go silent.
    request = await read_line()
    if "ufrag" in request:
        await restart_ice(publisher, request, decoded)
        await read_line()
    await subscriber.close()
    emit("closed", {"subscriber": 1})
    await read_line()
    await publisher.close()


asyncio.run(main())
