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
  quit          ends the server

With --tls-cert and --tls-key every connection is TLS (rtsps://) with that certificate.

Streams (video 320x240, sub stream 160x120, 25 frames a second, a key frame every second):
  /main      H.264 and G.711 mu-law (PCMU), 8000 Hz
  /sub       H.264 (parameter sets only in the SDP) and G.711 A-law (PCMA)
  /hevc      H.265 and AAC, 16000 Hz
  /aac       H.264 and AAC, 16000 Hz
  /mjpeg     JPEG video (a codec the program does not play)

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
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = "videotestsrc is-live=true pattern={pattern} ! video/x-raw,width={w},height={h},framerate=25/1 ! videoconvert"
X264 = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=400 ! video/x-h264,profile=main"
        " ! valve name=gate0 drop={drop} ! rtph264pay name=pay0 pt=96 config-interval={ci}")
X265 = ("x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=400"
        " ! valve name=gate0 drop={drop} ! rtph265pay name=pay0 pt=96 config-interval=-1")
MJPEG = "video/x-raw,format=I420 ! jpegenc quality=50 ! valve name=gate0 drop={drop} ! rtpjpegpay name=pay0 pt=26"
AUDIO = "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample"
PCMU = AUDIO + " ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! valve name=gate1 drop={drop} ! rtppcmupay name=pay1 pt=0"
PCMA = AUDIO + " ! audio/x-raw,rate=8000,channels=1 ! alawenc ! valve name=gate1 drop={drop} ! rtppcmapay name=pay1 pt=8"
AAC = (AUDIO + " ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! voaacenc bitrate=32000"
       " ! valve name=gate1 drop={drop} ! rtpmp4gpay name=pay1 pt=97")

STREAMS = {
    "/main": ("H264 PCMU", [VIDEO + " ! " + X264, PCMU], dict(w=320, h=240, pattern="smpte", ci=-1)),
    "/sub": ("H264 PCMA", [VIDEO + " ! " + X264, PCMA], dict(w=160, h=120, pattern="smpte", ci=0)),
    "/hevc": ("H265 AAC", [VIDEO + " ! " + X265, AAC], dict(w=320, h=240, pattern="smpte", ci=-1)),
    "/aac": ("H264 AAC", [VIDEO + " ! " + X264, AAC], dict(w=320, h=240, pattern="ball", ci=-1)),
    "/mjpeg": ("JPEG", [VIDEO + " ! " + MJPEG], dict(w=320, h=240, pattern="smpte", ci=-1)),
}


class Stream:
    def __init__(self, path, codecs, parts, params):
        self.path = path
        self.codecs = codecs
        self.parts = parts
        self.params = params
        self.stalled = False
        self.medias = []
        self.factory = None

    def launch(self):
        drop = "true" if self.stalled else "false"
        return "( " + " ".join(p.format(drop=drop, **self.params) for p in self.parts) + " )"

    def make_factory(self, role):
        f = GstRtspServer.RTSPMediaFactory()
        f.set_launch(self.launch())
        f.set_shared(True)
        f.connect("media-configure", self.on_media)
        if role:
            f.add_role_from_structure(Gst.Structure.from_string(
                role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
        self.factory = f
        return f

    def on_media(self, _factory, media):
        self.medias.append(media)
        media.connect("unprepared", lambda m: self.medias.remove(m) if m in self.medias else None)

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
        self.server = GstRtspServer.RTSPServer()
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
        self.streams = {p: Stream(p, *v) for p, v in STREAMS.items()}
        self.mounts = self.server.get_mount_points()
        for s in self.streams.values():
            self.mounts.add_factory(s.path, s.make_factory(self.role))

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
        if len(rest) != 1 or rest[0] not in self.streams:
            return "error %s: unknown stream or command" % line.strip()
        s = self.streams[rest[0]]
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
    args = p.parse_args()
    Gst.init(None)
    return Server(args).run()


if __name__ == "__main__":
    sys.exit(main())
