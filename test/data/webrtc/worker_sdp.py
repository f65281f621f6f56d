# The SDP a host writes for a WebRTC endpoint of the worker's WebRTC transports, and the lines the
# endpoint scripts (aiortc_peers.py, webrtcbin_peers.py) print for the test host.
#
#   transport: {"ufrag", "pwd", "fingerprint", "ip", "port", "priority"} of a worker transport
#   media:     {"mid", "pt", "ssrc", "midId", "rtxPt", "rtxSsrc"} of one kind ("midId" and the
#              RTX keys only when there is a MID extension and RTX)

MID_URI = "urn:ietf:params:rtp-hdrext:sdes:mid"


# One line: the name, then key=value pairs (nested keys joined with dots).
def emit(name, values):
    def flatten(prefix, value):
        if isinstance(value, dict):
            for key, item in value.items():
                yield from flatten(prefix + key + ".", item)
        else:
            yield "%s=%s" % (prefix[:-1], value)

    print(" ".join([name] + list(flatten("", values))), flush=True)


def transport_lines(transport, setup):
    return [
        "c=IN IP4 %s" % transport["ip"],
        "a=rtcp-mux",
        "a=ice-ufrag:%s" % transport["ufrag"],
        "a=ice-pwd:%s" % transport["pwd"],
        "a=fingerprint:sha-256 %s" % transport["fingerprint"],
        "a=setup:%s" % setup,
        "a=candidate:udpcandidate 1 udp %d %s %d typ host"
        % (transport["priority"], transport["ip"], transport["port"]),
        "a=end-of-candidates",
    ]


def session_lines(mids):
    return [
        "v=0",
        "o=- 1 1 IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        "a=ice-lite",
        "a=group:BUNDLE %s" % " ".join(mids),
        "a=msid-semantic:WMS *",
    ]


# One m-section of the worker: Opus, or VP8 with NACK and PLI (and RTX when given).
def media_lines(kind, media, direction, mid_id):
    if kind == "audio":
        lines = [
            "m=audio 9 UDP/TLS/RTP/SAVPF %d" % media["pt"],
            "a=mid:%s" % media["mid"],
            "a=%s" % direction,
        ]
        codecs = ["a=rtpmap:%d opus/48000/2" % media["pt"]]
    else:
        pts = [media["pt"]] + ([media["rtxPt"]] if "rtxPt" in media else [])
        lines = [
            "m=video 9 UDP/TLS/RTP/SAVPF %s" % " ".join(str(pt) for pt in pts),
            "a=mid:%s" % media["mid"],
            "a=%s" % direction,
        ]
        codecs = [
            "a=rtcp-fb:%d nack" % media["pt"],
            "a=rtcp-fb:%d nack pli" % media["pt"],
            "a=rtpmap:%d VP8/90000" % media["pt"],
        ]
        if "rtxPt" in media:
            codecs += [
                "a=rtpmap:%d rtx/90000" % media["rtxPt"],
                "a=fmtp:%d apt=%d" % (media["rtxPt"], media["pt"]),
            ]
    if mid_id is not None:
        lines.append("a=extmap:%d %s" % (mid_id, MID_URI))
    return lines + codecs


# The worker's answer to the publisher: it receives what was offered, in the offer's order.
def publisher_answer(transport, offer, setup, kinds=("audio", "video")):
    lines = session_lines([offer[kind]["mid"] for kind in kinds])
    for kind in kinds:
        media = offer[kind]
        lines += media_lines(kind, media, "recvonly", media.get("midId"))
        lines += transport_lines(transport, setup)
    return "\r\n".join(lines) + "\r\n"


# The worker's offer to the subscriber: it sends what the consumers send.
def subscriber_offer(transport, consumers):
    audio, video = consumers["audio"], consumers["video"]
    lines = session_lines([audio["mid"], video["mid"]])
    lines += media_lines("audio", audio, "sendonly", 1) + [
        "a=msid:worker audio",
        "a=ssrc:%d cname:worker" % audio["ssrc"],
    ]
    lines += transport_lines(transport, "actpass")
    lines += media_lines("video", video, "sendonly", 1) + [
        "a=msid:worker video",
        "a=ssrc-group:FID %d %d" % (video["ssrc"], video["rtxSsrc"]),
        "a=ssrc:%d cname:worker" % video["ssrc"],
        "a=ssrc:%d cname:worker" % video["rtxSsrc"],
    ]
    lines += transport_lines(transport, "actpass")
    return "\r\n".join(lines) + "\r\n"
