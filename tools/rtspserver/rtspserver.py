#!/usr/bin/python3
"""Test cameras on loopback: GStreamer's RTSP server with a few test streams.

Prints "port N" (the RTSP port the system chose), "control N" (a loopback TCP port that takes the
commands below), "stream /PATH CODECS" for each stream and then "ready", and serves until it is
ended (SIGTERM, Ctrl-C) or told "quit". Commands, one a line, on standard input or on a connection
to the control port; each is answered (on the control connection, else on standard output) with
"ok COMMAND" or "error COMMAND: why":
  stop PATH     the stream goes away: its viewers are cut off and asking for it answers 404
  start PATH    the stream is back
  stall PATH    the stream falls silent while its connections stay open
  resume PATH   the stream flows again
  kick PATH     cuts off the stream's viewers (the stream itself stays)
  sessions PATH the stream's sessions: "ok sessions PATH open=N teardowns=N", the sessions that
                hold it now and the TEARDOWNs received for it so far
  resize PATH WxH
                the stream's pictures change size while it plays, as a camera's whose resolution
                was changed: its encoder starts again with new parameter sets and a key frame
  talk PATH     what the stream's audio back channel received (with --backchannel):
                "ok talk PATH packets=N bytes=N codec=NAME samples=N rms=N teardowns=N": the RTP
                packets and their payload bytes, the codec of their payload type, the samples
                decoded, the RMS level of the first second of them, and the TEARDOWNs of back
                channel sessions
  quit          ends the server

With --tls-cert and --tls-key every connection is TLS (rtsps://) with that certificate.

With --transport udp the streams go over UDP only, as many cameras serve them: a SETUP that asks
for RTP inside the RTSP connection (TCP) is answered "461 Unsupported transport". With --transport
tcp they go inside the RTSP connection only (a SETUP for UDP gets the 461). The default serves both.

With --stamp the server also has /stamp: H.264 (640x480, 25 frames a second, a key frame every
second, no sound) whose every picture shows the moment it was made, as tools/devsim draws it
(tools/devsim/Stamp.h): the system's monotonic clock in milliseconds modulo 2^24, as two bands
along the bottom of the picture, each an eighth of its height (b = height / 8 rows, from rows
height - 2b and height - b), each of 24 cells across the width (cell i from column i * width / 24),
most significant bit first; in the upper band a cell is white (luma 235) for 1 and black (16) for
0, in the lower band the other way round. A vertical bar crosses the picture, so it moves. Its
viewers share the stream; a reader measures the time from a picture's making to its showing.

With --backchannel the server is an ONVIF one: /main and /sub also offer an audio back channel (a
sendonly track for a client that DESCRIBEs with "Require: www.onvif.org/ver20/backchannel"), G.711
mu-law (PCMU) at 8000 Hz on /main and A-law (PCMA) on /sub. What it receives is decoded and counted
(the talk command); nothing is played.

Streams (video 320x240, sub stream 160x120, 25 frames a second, a key frame every second):
  /main      H.264 and G.711 mu-law (PCMU), 8000 Hz
  /sub       H.264 (parameter sets only in the SDP) and G.711 A-law (PCMA)
  /hevc      H.265 and AAC, 16000 Hz
  /aac       H.264 and AAC, 16000 Hz
  /mjpeg     JPEG video (a codec the program does not play)
  /audio     G.711 mu-law (PCMU) sound alone, no video
  /loop      H.264 of a file that ends: each viewer gets 3 seconds (75 pictures), then the end of
             the stream (RTCP BYE), as a server looping a file ends each round; asked for again,
             it plays anew
The viewers of one stream share it, and it is live: it can't be seeked, and a PLAY plays it from
now whatever range it names, leaving the other viewers' stream alone.

Recorded media by time, as a recorder's replay service serves it (ONVIF streaming, replay): the
paths /replay/Recording_0 to /replay/Recording_15 (the replay addresses tools/onvifcam hands out)
play H.264 pictures (320x240, 10 a second, a key frame every second) of any moment asked for.
A PLAY with "Require: onvif-replay" and "Range: clock=START-" (UTC, e.g. 20261214T080512.300Z)
plays from that moment: the RTP-Info rtptime of the PLAY's answer is that moment, the RTP
timestamps count on from it (no replay header extension is sent), and every picture is a key
frame's or follows one. (The first picture sent, made while the media was prepared, is plain grey
and shows no moment.) Without a clock range it plays from the moment of the request. Every picture shows the local time of day it was "recorded" at: as text
(HH:MM:SS) and as 17 bars across its top third (bit 16 first), each white for 1 and black for 0,
holding the seconds since local midnight, so a client can read which moment it shows.
"Rate-Control: no" (a download) is served as fast as it can be made: the pictures and their
timestamps are those of the recording, sent without waiting for their time.

Run with the system's Python (it needs python3-gi and GStreamer's RTSP server, see
scripts/packages.txt).
"""

import argparse
import signal
import socket
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer, GstVideo  # noqa: E402

VIDEO = ("videotestsrc is-live=true pattern={pattern}"
         " ! capsfilter name=size caps=video/x-raw,width={w},height={h},framerate=25/1 ! videoconvert")
# One slice a picture: zerolatency's sliced threads cut a key frame into slices, and the payloader
# then puts the parameter sets in front of each slice, which splits the picture into as many for any
# decoder (FFmpeg's too): the pictures that follow stay broken until the next key frame.
X264 = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=400 sliced-threads=false"
        " ! video/x-h264,profile=main"
        " ! valve name=gate0 drop={drop} ! rtph264pay name=pay0 pt=96 config-interval={ci}")
X265 = ("x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=400"
        " ! valve name=gate0 drop={drop} ! rtph265pay name=pay0 pt=96 config-interval=-1")
MJPEG = "video/x-raw,format=I420 ! jpegenc quality=50 ! valve name=gate0 drop={drop} ! rtpjpegpay name=pay0 pt=26"
AUDIO = "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample"
PCMU = AUDIO + " ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! valve name=gate1 drop={drop} ! rtppcmupay name=pay1 pt=0"
PCMA = AUDIO + " ! audio/x-raw,rate=8000,channels=1 ! alawenc ! valve name=gate1 drop={drop} ! rtppcmapay name=pay1 pt=8"
AAC = (AUDIO + " ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! voaacenc bitrate=32000"
       " ! valve name=gate1 drop={drop} ! rtpmp4gpay name=pay1 pt=97")

# The back channels: a depayloader (named as the ONVIF media factory wants it, its sink caps saying
# what it takes) and a sink that counts what arrives.
BACKCHANNEL = ('( capsfilter name=depay_backchannel caps="application/x-rtp,media=audio,payload={pt},'
               'clock-rate=8000,encoding-name={codec}" ! {depay} ! {dec} ! audio/x-raw,format=S16LE,channels=1'
               ' ! appsink name=talk_sink async=false sync=false emit-signals=true max-buffers=64 drop=true )')
BACKCHANNELS = {
    "/main": dict(pt=0, codec="PCMU", depay="rtppcmudepay", dec="mulawdec"),
    "/sub": dict(pt=8, codec="PCMA", depay="rtppcmadepay", dec="alawdec"),
}


class TalkStats:
    """What one stream's back channel received."""

    def __init__(self):
        self.lock = threading.Lock()
        self.packets = 0
        self.bytes = 0
        self.codec = ""
        self.samples = 0
        self.square_sum = 0.0
        self.measured = 0     # samples in the level (the first second)
        self.teardowns = 0

    def on_rtp(self, pad, info):
        buf = info.get_buffer()
        caps = pad.get_current_caps()
        with self.lock:
            self.packets += 1
            self.bytes += max(0, buf.get_size() - 12)
            if caps and caps.get_size() > 0:
                name = caps.get_structure(0).get_string("encoding-name")
                if name:
                    self.codec = name
        return Gst.PadProbeReturn.OK

    def on_sample(self, sink):
        import array
        sample = sink.emit("pull-sample")
        if sample is None:
            return Gst.FlowReturn.OK
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        pcm = array.array("h")
        pcm.frombytes(bytes(info.data[:len(info.data) // 2 * 2]))
        buf.unmap(info)
        if sys.byteorder != "little":
            pcm.byteswap()
        with self.lock:
            self.samples += len(pcm)
            take = min(len(pcm), 8000 - self.measured)
            for v in pcm[:max(0, take)]:
                self.square_sum += float(v) * v
            self.measured += max(0, take)
        return Gst.FlowReturn.OK

    def report(self, path):
        import math
        with self.lock:
            rms = math.sqrt(self.square_sum / self.measured) if self.measured else 0.0
            return "ok talk %s packets=%d bytes=%d codec=%s samples=%d rms=%d teardowns=%d" % (
                path, self.packets, self.bytes, self.codec or "-", self.samples, int(rms), self.teardowns)


# A source that ends, as a file does.
VIDEO_FILE = ("videotestsrc is-live=true num-buffers=75 pattern={pattern} ! video/x-raw,width={w},height={h},framerate=25/1"
              " ! videoconvert")

STREAMS = {
    "/main": ("H264 PCMU", [VIDEO + " ! " + X264, PCMU], dict(w=320, h=240, pattern="smpte", ci=-1)),
    "/sub": ("H264 PCMA", [VIDEO + " ! " + X264, PCMA], dict(w=160, h=120, pattern="smpte", ci=0)),
    "/hevc": ("H265 AAC", [VIDEO + " ! " + X265, AAC], dict(w=320, h=240, pattern="smpte", ci=-1)),
    "/aac": ("H264 AAC", [VIDEO + " ! " + X264, AAC], dict(w=320, h=240, pattern="ball", ci=-1)),
    "/mjpeg": ("JPEG", [VIDEO + " ! " + MJPEG], dict(w=320, h=240, pattern="smpte", ci=-1)),
    "/audio": ("PCMU", [AUDIO + " ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! valve name=gate0 drop={drop}"
                         " ! rtppcmupay name=pay0 pt=0"], dict()),
    "/loop": ("H264 (ends after 3 s)", [VIDEO_FILE + " ! " + X264], dict(w=320, h=240, pattern="smpte", ci=-1)),
}
# Streams each viewer gets a pipeline of its own for (the file starts anew for each).
UNSHARED = {"/loop"}


REPLAY = ("appsrc name=src is-live=true format=time do-timestamp=false"
          " caps=video/x-raw,format=I420,width=320,height=240,framerate=10/1 ! videoconvert"
          " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bitrate=600"
          " ! video/x-h264,profile=main,alignment=au,stream-format=byte-stream"
          " ! rtph264pay name=pay0 pt=96 config-interval=0")
REPLAY_W, REPLAY_H, REPLAY_FPS = 320, 240, 10
REPLAY_RECORDINGS = 16

# A 3x5 font of the digits and the colon, for the time drawn into the replayed pictures.
FONT = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "001", "001", "001"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
    ":": ["000", "010", "000", "010", "000"],
}


# /stamp (--stamp): pictures pushed as they are made; one encoding thread, as x264's frame threads
# would hold each picture back a frame per thread.
STAMP = ("appsrc name=src is-live=true format=time do-timestamp=true"
         " caps=video/x-raw,format=I420,width={w},height={h},framerate=25/1"
         " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=1000 sliced-threads=false"
         " threads=1"
         " ! video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=-1")
STAMP_W, STAMP_H, STAMP_FPS = 640, 480, 25


def stamp_picture(index, stamp):
    """One I420 picture of /stamp: the moving bar, and `stamp` in its two bands."""
    w, h = STAMP_W, STAMP_H
    band = h // 8
    x = (index * 8) % (w - 16)
    top = bytes([60]) * x + bytes([200]) * 16 + bytes([60]) * (w - x - 16)
    upper, lower = bytearray(w), bytearray(w)
    for i in range(24):
        one = (stamp >> (23 - i)) & 1
        a, b = i * w // 24, (i + 1) * w // 24
        upper[a:b] = bytes([235 if one else 16]) * (b - a)
        lower[a:b] = bytes([16 if one else 235]) * (b - a)
    luma = top * (h - 2 * band) + bytes(upper) * band + bytes(lower) * band
    chroma = bytes([128]) * (w * h // 4)
    return luma + chroma + chroma


class StampSession:
    """The pictures of /stamp's media: one every 1/STAMP_FPS s while it plays, each made (and
    stamped) as it goes into the encoder."""

    def __init__(self, media):
        self.media = media
        self.stopped = threading.Event()
        media.connect("unprepared", lambda _m: self.stopped.set())
        threading.Thread(target=self.push, daemon=True).start()

    def push(self):
        import time as _time
        src = self.media.get_element().get_by_name("src")
        step = 1.0 / STAMP_FPS
        index = 0
        due = _time.monotonic()
        while not self.stopped.is_set():
            if src.get_state(0)[1] != Gst.State.PLAYING:
                self.stopped.wait(0.01)
                due = _time.monotonic()
                continue
            now = _time.monotonic()
            if due > now:
                self.stopped.wait(due - now)
                continue
            if now - due > 5 * step:  # held up: the pace starts again from now
                due = now
            stamp = int(_time.clock_gettime(_time.CLOCK_MONOTONIC) * 1000) & 0xFFFFFF
            buf = Gst.Buffer.new_wrapped(stamp_picture(index, stamp))
            buf.duration = Gst.SECOND // STAMP_FPS
            if src.emit("push-buffer", buf) != Gst.FlowReturn.OK:
                return
            index += 1
            due += step


def parse_clock(text):
    """The UTC moment (seconds since 1970) of an RTSP clock time, 20261214T080512.300Z; None if bad."""
    import calendar
    import re
    m = re.fullmatch(r"(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})(\.\d+)?Z", text.strip())
    if not m:
        return None
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    try:
        whole = calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
    except (ValueError, OverflowError):
        return None
    return whole + (float(m.group(7)) if m.group(7) else 0.0)


def replay_picture(moment):
    """One I420 picture showing the local time of day of `moment` (seconds since 1970, UTC)."""
    import time as _time
    lt = _time.localtime(int(moment))
    tod = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec
    w, h = REPLAY_W, REPLAY_H
    bars_h = h // 3
    row = bytearray([60] * w)
    for i in range(17):
        bit = (tod >> (16 - i)) & 1
        x0 = 24 + 16 * i
        row[x0 + 2:x0 + 14] = bytes([235 if bit else 16]) * 12
    rows = [bytes(row)] * bars_h
    text = "%02d:%02d:%02d" % (lt.tm_hour, lt.tm_min, lt.tm_sec)
    scale = 8
    tw = len(text) * 4 * scale
    x0 = (w - tw) // 2
    lower = []
    for y in range(h - bars_h):
        line = bytearray([40] * w)
        gy = (y - 30) // scale
        if 0 <= y - 30 and gy < 5:
            for k, ch in enumerate(text):
                bits = FONT[ch][gy]
                for gx in range(3):
                    if bits[gx] == "1":
                        xs = x0 + (k * 4 + gx) * scale
                        line[xs:xs + scale] = b"\xeb" * scale
        lower.append(bytes(line))
    luma = b"".join(rows) + b"".join(lower)
    chroma = bytes([128]) * (w * h // 4)
    return luma + chroma + chroma


BLANK_PICTURE = bytes([128]) * (REPLAY_W * REPLAY_H) + bytes([128]) * (REPLAY_W * REPLAY_H // 2)


class ReplaySession:
    """The pictures of one replay session. The media runs (live) from its preparation on, which
    needs pictures to learn its caps; from the PLAY on, the pictures are those of the moment asked
    for and after, one every 1/REPLAY_FPS s, the first a key frame."""

    def __init__(self, media):
        self.media = media
        self.lock = threading.Lock()
        self.start = None       # the moment played from
        self.play_pts = None    # the running time of its first picture
        self.held_pts = None    # the running time of the first picture (made before the PLAY)
        self.fast = False       # "Rate-Control: no": pictures as fast as they are made
        self.stopped = threading.Event()
        media.connect("unprepared", lambda _m: self.stopped.set())
        threading.Thread(target=self.push, daemon=True).start()

    def play(self, start, fast):
        with self.lock:
            if self.start is None:  # a new PLAY of a playing session goes on where it is
                self.start = start
                self.fast = fast

    @staticmethod
    def send_at_once(bin_):
        pipeline = bin_.get_parent()
        if pipeline is None:
            return
        it = pipeline.iterate_sinks()
        while True:
            res, sink = it.next()
            if res != Gst.IteratorResult.OK:
                break
            if sink.find_property("sync") is not None:
                sink.set_property("sync", False)

    def push(self):
        bin_ = self.media.get_element()
        src = bin_.get_by_name("src")
        step = Gst.SECOND // REPLAY_FPS
        pts = None
        unsynced = False
        while not self.stopped.is_set():
            # Pictures go out only while the media plays (the preparation plays it a moment to
            # learn its caps); their times follow its running time, anchored anew after a pause.
            clock = src.get_clock()
            if clock is None or src.get_state(0)[1] != Gst.State.PLAYING:
                self.stopped.wait(0.01)
                continue
            now = clock.get_time() - src.get_base_time()
            with self.lock:
                fast = self.fast and self.play_pts is not None
            if fast:
                # Unpaced: the pictures run ahead of the clock, as far as the encoder and the
                # connection take them (a few wait in the source's queue at most). The server's
                # RTP sink (made at the SETUP) would hold each until its time: it sends at once.
                if not unsynced:
                    unsynced = True
                    self.send_at_once(bin_)
                if src.get_property("current-level-buffers") >= 4:
                    self.stopped.wait(0.002)
                    continue
            else:
                if pts is None or pts < now - step or pts > now + step:
                    pts = now
                ahead = pts - now
                if ahead > 0:
                    self.stopped.wait(ahead / Gst.SECOND)
                    continue
            with self.lock:
                start = self.start
                first = self.play_pts is None and start is not None
                if first:
                    # The media's RTP-Info (the PLAY's answer) names the picture its preparation
                    # held back, sent first: the moment asked for is counted from that one.
                    self.play_pts = self.held_pts if self.held_pts is not None else pts
                if start is None and self.held_pts is None:
                    self.held_pts = pts
                play_pts = self.play_pts
            if first:
                src.send_event(GstVideo.video_event_new_downstream_force_key_unit(
                    Gst.CLOCK_TIME_NONE, Gst.CLOCK_TIME_NONE, Gst.CLOCK_TIME_NONE, True, 0))
            # Before the PLAY there is no moment to show: a plain grey picture.
            picture = BLANK_PICTURE if start is None else replay_picture(start + (pts - play_pts) / Gst.SECOND)
            buf = Gst.Buffer.new_wrapped(picture)
            buf.pts = pts
            buf.duration = step
            if src.emit("push-buffer", buf) != Gst.FlowReturn.OK:
                return
            pts += step


class Stream:
    def __init__(self, path, codecs, parts, params, protocols=None):
        self.protocols = protocols  # GstRtsp.RTSPLowerTrans flags, None for the factory's default
        self.path = path
        self.codecs = codecs
        self.parts = parts
        self.params = dict(params)
        self.stalled = False
        self.medias = []
        self.factory = None
        self.backchannel = None  # the back channel's launch line (--backchannel), else None
        self.talk = TalkStats()

    def launch(self):
        drop = "true" if self.stalled else "false"
        return "( " + " ".join(p.format(drop=drop, **self.params) for p in self.parts) + " )"

    def make_factory(self, role):
        if self.backchannel:
            f = GstRtspServer.RTSPOnvifMediaFactory()
            f.set_media_gtype(GstRtspServer.RTSPOnvifMedia)  # its medias hold the back channel
            f.set_backchannel_launch(self.backchannel)
        else:
            f = GstRtspServer.RTSPMediaFactory()
        f.set_launch(self.launch())
        f.set_shared(self.path not in UNSHARED)
        if self.protocols is not None:
            f.set_protocols(self.protocols)
        f.connect("media-configure", self.on_media)
        if role:
            f.add_role_from_structure(Gst.Structure.from_string(
                role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
        self.factory = f
        return f

    def on_media(self, _factory, media):
        self.medias.append(media)
        media.connect("unprepared", lambda m: self.medias.remove(m) if m in self.medias else None)
        if self.backchannel:
            media.connect("prepared", self.on_prepared)
        # A live stream has no position to play from: it plays from now, as a camera's does, and
        # can't be seeked. Asked whether it can, its payloaders say no; otherwise every PLAY that
        # names a range ("npt=0.000-" from most clients) seeks the running pipeline, which all
        # viewers of the shared stream share: the flush makes the other viewers' timestamps jump
        # back, and a seek that meets the streaming threads can lock the media up for good (no
        # packets for anyone, no answer to any request).
        bin_ = media.get_element()
        for name in ("pay0", "pay1"):
            pay = bin_.get_by_name(name)
            if pay:
                pay.get_static_pad("src").add_probe(Gst.PadProbeType.QUERY_UPSTREAM, self.on_query)

    @staticmethod
    def on_query(_pad, info):
        # A seeking query reads "not seekable" until an element answers it: answered here, as
        # it stands.
        query = info.get_query()
        if query is not None and query.type == Gst.QueryType.SEEKING:
            return Gst.PadProbeReturn.HANDLED
        return Gst.PadProbeReturn.OK

    def on_prepared(self, media):
        # A media made for a back channel client holds the back channel's elements.
        bin_ = media.get_element()
        depay = bin_.get_by_name("depay_backchannel")
        sink = bin_.get_by_name("talk_sink")
        if depay is None or sink is None:
            return
        # The media of a talk session: its client sets up the back channel alone, and the streams
        # it leaves out are not linked once it plays, which would stop the media: they are closed.
        for name in ("gate0", "gate1"):
            gate = bin_.get_by_name(name)
            if gate:
                gate.set_property("drop", True)
        depay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, self.talk.on_rtp)
        sink.connect("new-sample", self.talk.on_sample)

    def resize(self, size, line):
        import re
        m = re.fullmatch(r"(\d{2,4})x(\d{2,4})", size)
        if not m or "w" not in self.params:
            return "error %s: a size such as 160x120, of a stream with video" % line
        w, h = int(m.group(1)), int(m.group(2))
        if w % 2 or h % 2 or not (16 <= w <= 1920 and 16 <= h <= 1080):
            return "error %s: even sizes from 16x16 to 1920x1080" % line
        self.params.update(w=w, h=h)
        if self.factory:
            self.factory.set_launch(self.launch())
        caps = Gst.Caps.from_string("video/x-raw,width=%d,height=%d,framerate=25/1" % (w, h))
        for media in list(self.medias):
            size = media.get_element().get_by_name("size")
            if size:
                size.set_property("caps", caps)
        return "ok " + line

    def set_stalled(self, stalled):
        self.stalled = stalled
        if self.factory:
            self.factory.set_launch(self.launch())
        for media in list(self.medias):
            bin_ = media.get_element()
            for name in ("gate0", "gate1"):
                gate = bin_.get_by_name(name)
                if gate:
                    gate.set_property("drop", stalled)


class Server:
    def __init__(self, args):
        self.args = args
        self.teardowns = {}  # TEARDOWNs received, by stream path
        self.server = GstRtspServer.RTSPOnvifServer() if args.backchannel else GstRtspServer.RTSPServer()
        self.server.set_address(args.address)
        self.server.set_service(str(args.port))
        self.role = None
        if args.auth != "none" or args.tls_cert:
            self.role = "viewer"
            auth = GstRtspServer.RTSPAuth()
            token = GstRtspServer.RTSPToken()
            token.set_string("media.factory.role", self.role)
            if args.auth == "digest":
                auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
                auth.add_digest(args.user, args.password, token)
            elif args.auth == "basic":
                auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
                auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            else:
                auth.set_default_token(token)  # anyone may watch
            if args.tls_cert:
                # rtsps:// only: every connection is TLS with this certificate.
                auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(args.tls_cert, args.tls_key))
            self.server.set_auth(auth)
        protocols = {"udp": GstRtsp.RTSPLowerTrans.UDP, "tcp": GstRtsp.RTSPLowerTrans.TCP}.get(args.transport)
        self.streams = {p: Stream(p, *v, protocols=protocols) for p, v in STREAMS.items()}
        if args.backchannel:
            for path, params in BACKCHANNELS.items():
                self.streams[path].backchannel = BACKCHANNEL.format(**params)
        self.mounts = self.server.get_mount_points()
        for s in self.streams.values():
            self.mounts.add_factory(s.path, s.make_factory(self.role))
        self.replays = {}  # media -> ReplaySession
        self.stamps = {}  # media -> StampSession (--stamp)
        for i in range(REPLAY_RECORDINGS):
            f = GstRtspServer.RTSPMediaFactory()
            f.set_launch("( " + REPLAY + " )")
            f.set_shared(False)
            f.connect("media-configure", self.on_replay_media)
            if self.role:
                f.add_role_from_structure(Gst.Structure.from_string(
                    self.role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
            self.mounts.add_factory("/replay/Recording_%d" % i, f)
        if args.stamp:
            f = GstRtspServer.RTSPMediaFactory()
            f.set_launch("( " + STAMP.format(w=STAMP_W, h=STAMP_H) + " )")
            f.set_shared(True)
            f.connect("media-configure", self.on_stamp_media)
            if self.role:
                f.add_role_from_structure(Gst.Structure.from_string(
                    self.role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
            self.mounts.add_factory("/stamp", f)
        self.server.connect("client-connected", self.on_client)

    def on_stamp_media(self, _factory, media):
        self.stamps[media] = StampSession(media)
        media.connect("unprepared", lambda m: self.stamps.pop(m, None))

    def on_replay_media(self, _factory, media):
        self.replays[media] = ReplaySession(media)
        media.connect("unprepared", lambda m: self.replays.pop(m, None))

    def on_client(self, _server, client):
        # "Require: onvif-replay" is understood (by the replay mounts); other requirements are not.
        client.connect("check-requirements", self.on_requirements)
        client.connect("pre-play-request", self.on_pre_play)
        client.connect("teardown-request", self.on_teardown)

    def on_requirements(self, _client, _ctx, reqs):
        known = {"onvif-replay"}
        if self.args.backchannel:
            known.add("www.onvif.org/ver20/backchannel")
        return ", ".join(r for r in reqs if r not in known)

    def on_teardown(self, _client, ctx):
        if ctx.uri is not None:
            for s in self.streams.values():
                if ctx.uri.abspath == s.path or ctx.uri.abspath.startswith(s.path + "/"):
                    self.teardowns[s.path] = self.teardowns.get(s.path, 0) + 1
        if not self.args.backchannel:
            return
        # Only the TEARDOWNs of back channel sessions count (viewers of the stream send theirs too).
        media = ctx.sessmedia.get_media() if ctx.sessmedia is not None else ctx.media
        if ctx.uri is None or media is None or media.get_element().get_by_name("depay_backchannel") is None:
            return
        path = ctx.uri.abspath
        for s in self.streams.values():
            if s.backchannel and (path == s.path or path.startswith(s.path + "/")):
                with s.talk.lock:
                    s.talk.teardowns += 1

    def on_pre_play(self, _client, ctx):
        session = self.replays.get(ctx.media) if ctx.media is not None else None
        if session is None:
            return GstRtsp.RTSPStatusCode.OK
        res, value = ctx.request.get_header(GstRtsp.RTSPHeaderField.RANGE, 0)
        start = None
        if res == GstRtsp.RTSPResult.OK and value:
            v = value.strip()
            if v.startswith("clock="):
                start = parse_clock(v[6:].split("-")[0])
                if start is None:
                    return GstRtsp.RTSPStatusCode.INVALID_RANGE
            # The media runs live: the range is this session's, not a seek of the pipeline.
            ctx.request.remove_header(GstRtsp.RTSPHeaderField.RANGE, -1)
        res, rate_control = ctx.request.get_header(GstRtsp.RTSPHeaderField.RATE_CONTROL, 0)
        fast = res == GstRtsp.RTSPResult.OK and rate_control is not None and rate_control.strip().lower() == "no"
        import time as _time
        session.play(start if start is not None else _time.time(), fast)
        return GstRtsp.RTSPStatusCode.OK

    def open_sessions(self, path):
        count = [0]

        def holds(_pool, session):
            media, _matched = session.get_media(path)
            if media:
                count[0] += 1
            return GstRtspServer.RTSPFilterResult.KEEP

        self.server.get_session_pool().filter(holds)
        return count[0]

    def kick(self, path):
        def session_has(_client, session):
            media, _matched = session.get_media(path)
            return GstRtspServer.RTSPFilterResult.REF if media else GstRtspServer.RTSPFilterResult.KEEP

        def client_filter(_server, client):
            if client.session_filter(session_has):
                return GstRtspServer.RTSPFilterResult.REMOVE
            return GstRtspServer.RTSPFilterResult.KEEP

        self.server.client_filter(client_filter)

    def command(self, line):
        """Runs one command on the main loop; answers its reply line."""
        words = line.split()
        if not words:
            return "error: empty command"
        verb, rest = words[0], words[1:]
        if verb == "quit":
            self.loop.quit()
            return "ok quit"
        if verb == "resize" and len(rest) == 2 and rest[0] in self.streams:
            return self.streams[rest[0]].resize(rest[1], line.strip())
        if len(rest) != 1 or rest[0] not in self.streams:
            return "error %s: unknown stream or command" % line.strip()
        s = self.streams[rest[0]]
        if verb == "sessions":
            return "ok sessions %s open=%d teardowns=%d" % (s.path, self.open_sessions(s.path),
                                                            self.teardowns.get(s.path, 0))
        if verb == "talk":
            if not s.backchannel:
                return "error %s: no back channel" % line.strip()
            return s.talk.report(s.path)
        if verb == "stop":
            self.mounts.remove_factory(s.path)
            self.kick(s.path)
        elif verb == "start":
            self.mounts.add_factory(s.path, s.make_factory(self.role))
        elif verb == "stall":
            s.set_stalled(True)
        elif verb == "resume":
            s.set_stalled(False)
        elif verb == "kick":
            self.kick(s.path)
        else:
            return "error %s: unknown command" % line.strip()
        return "ok " + line.strip()

    def run_command(self, line):
        """From another thread: runs the command on the main loop and waits for its reply."""
        done = threading.Event()
        reply = []

        def on_main():
            reply.append(self.command(line))
            done.set()
            return False

        GLib.idle_add(on_main)
        done.wait()
        return reply[0]

    def say(self, text):
        with self.out_lock:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()

    def read_stdin(self):
        # The end of standard input ends nothing: a test harness may give the server none.
        for line in sys.stdin:
            if line.strip():
                self.say(self.run_command(line))

    def serve_control(self, listener):
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.serve_connection, args=(conn,), daemon=True).start()

    def serve_connection(self, conn):
        with conn, conn.makefile("rw", encoding="utf-8", newline="\n") as f:
            for line in f:
                if line.strip():
                    f.write(self.run_command(line) + "\n")
                    f.flush()

    def run(self):
        self.loop = GLib.MainLoop()
        self.out_lock = threading.Lock()
        for sig in (signal.SIGINT, signal.SIGTERM):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, self.loop.quit)
        if self.server.attach(None) == 0:
            sys.stderr.write("rtspserver: cannot listen on %s:%s\n" % (self.args.address, self.args.port))
            return 1
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        self.say("port %d" % self.server.get_bound_port())
        self.say("control %d" % listener.getsockname()[1])
        for s in self.streams.values():
            self.say("stream %s %s" % (s.path, s.codecs))
        self.say("stream /replay/Recording_0-%d H264 (by time)" % (REPLAY_RECORDINGS - 1))
        if self.args.stamp:
            self.say("stream /stamp H264 (stamped)")
        self.say("ready")
        threading.Thread(target=self.serve_control, args=(listener,), daemon=True).start()
        threading.Thread(target=self.read_stdin, daemon=True).start()
        self.loop.run()
        return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", default="127.0.0.1", help="listening address (loopback by default)")
    p.add_argument("--port", type=int, default=0, help="listening port; 0 lets the system choose")
    p.add_argument("--auth", choices=["digest", "basic", "none"], default="digest")
    p.add_argument("--user", default="viewer")
    p.add_argument("--password", default="secret")
    p.add_argument("--tls-cert", help="PEM certificate: serve rtsps:// (TLS) instead of rtsp://")
    p.add_argument("--tls-key", help="PEM private key of --tls-cert")
    p.add_argument("--backchannel", action="store_true", help="/main and /sub offer an audio back channel")
    p.add_argument("--stamp", action="store_true", help="also serve /stamp, pictures that show when they were made")
    p.add_argument("--transport", choices=["udp", "tcp", "both"], default="both",
                   help="the transports the streams are served over (udp: UDP only, as many cameras)")
    args = p.parse_args()
    Gst.init(None)
    return Server(args).run()


if __name__ == "__main__":
    sys.exit(main())
