# Two GStreamer webrtcbin endpoints against two WebRTC transports of the worker: the publisher
# sends VP8 and Opus (test sources) through the worker to the subscriber, which decodes both. The
# test host writes JSON lines and reads key=value lines:
#
#   in:  {"pub": T, "sub": T}       T: {"ufrag", "pwd", "fingerprint", "ip", "port", "priority"}
#                                   of each worker transport (its sha-256 fingerprint)
#   out: offer fingerprint=F video.mid=M video.pt=P video.ssrc=N audio.mid=.. audio.pt=..
#        audio.ssrc=..              the publisher's offer (no MID extension, no RTX)
#   in:  {"audio": C, "video": C}   what the worker sends the subscriber, C: {"mid", "pt",
#                                   "ssrc", "rtxPt", "rtxSsrc"}; the host has connected the
#                                   publisher's transport by then
#   out: answer fingerprint=F setup=S   the subscriber's answer
#   out: decoded audio=N video=N width=W height=H   once both kinds decoded enough buffers
#   in:  {}                         both endpoints close
#   out: closed
#
#   webrtcbin_peers.py <publisher setup: active|passive>
#
# The publisher answers for the worker with "setup:<publisher setup>". Both endpoints gather
# their host candidates on 127.0.0.1 only, where the worker listens. Exits non-zero when
# GStreamer's webrtcbin is missing or nothing is decoded in time.
import json
import os
import re
import sys

# No bytecode of worker_sdp beside the sources.
sys.dont_write_bytecode = True

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstWebRTC", "1.0")
from gi.repository import GLib, Gst, GstSdp, GstWebRTC  # noqa: E402

from worker_sdp import emit, publisher_answer, subscriber_offer  # noqa: E402

AUDIO_BUFFERS = 25
VIDEO_BUFFERS = 15
TIMEOUT = 25

PUBLISHER = (
    "webrtcbin name=pub bundle-policy=max-bundle "
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 "
    "! vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay pt=96 picture-id-mode=15-bit "
    "! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! pub. "
    "audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample ! opusenc "
    "! rtpopuspay pt=111 "
    "! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! pub. "
    "webrtcbin name=sub bundle-policy=max-bundle"
)


class Peers:
    def __init__(self, publisher_setup):
        self.publisher_setup = publisher_setup
        self.loop = GLib.MainLoop()
        self.pipeline = Gst.parse_launch(PUBLISHER)
        self.pub = self.pipeline.get_by_name("pub")
        self.sub = self.pipeline.get_by_name("sub")
        self.input = b""
        self.step = self.on_transports
        self.transports = None
        self.streams_ready = False
        self.offer_asked = False
        self.offer = None
        self.decoded = {"audio": 0, "video": 0, "width": 0, "height": 0}
        self.reported = False
        self.code = 1

        # libnice gathers on the other interfaces only, unless told the addresses. The agents are
        # kept: PyGObject drops one reference too many when such a wrapper goes.
        self.agents = [webrtcbin.get_property("ice-agent") for webrtcbin in (self.pub, self.sub)]
        for agent in self.agents:
            agent.emit("add-local-ip-address", "127.0.0.1")

        self.pub.connect("on-negotiation-needed", self.on_negotiation_needed)
        self.sub.connect("pad-added", self.on_sub_pad)
        self.pipeline.get_bus().add_signal_watch()
        self.pipeline.get_bus().connect("message::error", self.on_error)
        GLib.io_add_watch(0, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.on_input)
        GLib.timeout_add_seconds(TIMEOUT, self.on_timeout)

    def run(self):
        self.pipeline.set_state(Gst.State.PLAYING)
        self.loop.run()
        self.pipeline.set_state(Gst.State.NULL)
        return self.code

    def fail(self, why):
        print(why, file=sys.stderr, flush=True)
        self.code = 1
        self.loop.quit()

    def on_error(self, _bus, message):
        error, debug = message.parse_error()
        self.fail("GStreamer error: %s (%s)" % (error, debug))

    def on_timeout(self):
        self.fail("nothing decoded in time: %s" % self.decoded)
        return False

    def on_input(self, fd, condition):
        chunk = os.read(fd, 65536)
        if not chunk:
            self.fail("host went away")
            return False
        self.input += chunk
        while b"\n" in self.input:
            line, self.input = self.input.split(b"\n", 1)
            self.step(json.loads(line))
        return True

    # The publisher offers once the worker's transports are known and its streams have caps.
    def on_transports(self, transports):
        self.transports = transports
        self.step = self.on_consumers
        self.create_offer()

    def on_negotiation_needed(self, _webrtcbin):
        GLib.idle_add(self.on_streams_ready)

    def on_streams_ready(self):
        self.streams_ready = True
        self.create_offer()
        return False

    def create_offer(self):
        if self.transports is None or not self.streams_ready or self.offer_asked:
            return
        self.offer_asked = True
        promise = Gst.Promise.new_with_change_func(self.on_offer, None)
        self.pub.emit("create-offer", None, promise)

    def on_offer(self, promise, _):
        # The reply owns the description: it is kept while the description is used.
        reply = promise.get_reply()
        offer = reply.get_value("offer")
        self.pub.emit("set-local-description", offer, Gst.Promise.new())
        self.offer = describe_offer(offer.sdp.as_text())
        emit("offer", {key: value for key, value in self.offer.items() if key != "order"})

    def on_consumers(self, consumers):
        self.step = self.on_close
        answer = publisher_answer(
            self.transports["pub"], self.offer, self.publisher_setup, self.offer["order"]
        )
        set_remote(self.pub, answer, GstWebRTC.WebRTCSDPType.ANSWER)
        add_candidate(self.pub, self.transports["pub"])

        offer = subscriber_offer(self.transports["sub"], consumers)
        set_remote(self.sub, offer, GstWebRTC.WebRTCSDPType.OFFER)
        add_candidate(self.sub, self.transports["sub"])
        promise = Gst.Promise.new_with_change_func(self.on_sub_answer, None)
        self.sub.emit("create-answer", None, promise)

    def on_sub_answer(self, promise, _):
        reply = promise.get_reply()
        answer = reply.get_value("answer")
        self.sub.emit("set-local-description", answer, Gst.Promise.new())
        text = answer.sdp.as_text()
        setup = re.search(r"^a=setup:(\w+)", text, re.M).group(1)
        emit("answer", {"fingerprint": fingerprint(text), "setup": setup})

    def on_close(self, _):
        self.pipeline.set_state(Gst.State.NULL)
        emit("closed", {"both": 1})
        self.code = 0
        self.loop.quit()

    # Each received stream decoded into a counting sink.
    def on_sub_pad(self, _webrtcbin, pad):
        if pad.get_direction() != Gst.PadDirection.SRC:
            return
        caps = pad.get_current_caps() or pad.query_caps(None)
        kind = caps.get_structure(0).get_string("media")
        if kind == "video":
            chain = "rtpvp8depay ! vp8dec ! videoconvert ! fakesink name=sink sync=false"
        else:
            chain = "rtpopusdepay ! opusdec ! audioconvert ! fakesink name=sink sync=false"
        decoder = Gst.parse_bin_from_description(chain, True)
        self.pipeline.add(decoder)
        decoder.sync_state_with_parent()
        pad.link(decoder.get_static_pad("sink"))
        sink = decoder.get_by_name("sink").get_static_pad("sink")
        sink.add_probe(Gst.PadProbeType.BUFFER, self.on_decoded, kind)

    def on_decoded(self, pad, _info, kind):
        self.decoded[kind] += 1
        if kind == "video":
            structure = pad.get_current_caps().get_structure(0)
            self.decoded["width"] = structure.get_value("width")
            self.decoded["height"] = structure.get_value("height")
        if (
            not self.reported
            and self.decoded["audio"] >= AUDIO_BUFFERS
            and self.decoded["video"] >= VIDEO_BUFFERS
        ):
            self.reported = True
            GLib.idle_add(self.report)
        return Gst.PadProbeReturn.OK

    def report(self):
        emit("decoded", dict(self.decoded))
        return False


def set_remote(webrtcbin, text, sdp_type):
    _, message = GstSdp.SDPMessage.new_from_text(text)
    description = GstWebRTC.WebRTCSessionDescription.new(sdp_type, message)
    webrtcbin.emit("set-remote-description", description, Gst.Promise.new())


def add_candidate(webrtcbin, transport):
    webrtcbin.emit(
        "add-ice-candidate",
        0,
        "candidate:udpcandidate 1 udp %d %s %d typ host"
        % (transport["priority"], transport["ip"], transport["port"]),
    )


def fingerprint(text):
    return re.search(r"^a=fingerprint:sha-256 (\S+)", text, re.M).group(1).upper()


def describe_offer(text):
    result = {"order": []}
    for section in text.split("\nm=")[1:]:
        kind = section.split(" ", 1)[0]
        pt = int(section.split("\n", 1)[0].split()[3])
        result[kind] = {
            "mid": re.search(r"^a=mid:(\S+)", section, re.M).group(1),
            "pt": pt,
            "ssrc": int(re.search(r"^a=ssrc:(\d+)", section, re.M).group(1)),
        }
        result["order"].append(kind)
    result["fingerprint"] = fingerprint(text)
    return result


Gst.init(None)
sys.exit(Peers(sys.argv[1]).run())
