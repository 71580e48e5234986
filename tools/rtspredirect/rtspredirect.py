#!/usr/bin/python3
"""An RTSP server that redirects, and the host it redirects to, both on loopback: a test peer that
shows what a client sends where it is redirected.

Prints "port N" (the redirecting server, on --address), "target N" (the server it redirects to, on
--target-address, another loopback address by default), then "ready", and serves until it is ended
(SIGTERM). Every request either server gets is printed as one line as it arrives:

    request SERVER METHOD URI | Name: value | Name: value ...

SERVER is "redirect" or "target"; the headers are the request's own, in their order.

The redirecting server answers OPTIONS with 200. It asks every other request for the account
(--auth: digest or basic with --user and --password, or none) and answers an authenticated one:
  - a DESCRIBE of a path that begins with /moved: 404 (the end of a redirect to the same server);
  - the first --describe-ok DESCRIBEs: 200 with a description of one H.264 stream;
  - anything else: --status (302) with "Location: --location", by default the target with the same
    path (rtsp://TARGET-ADDRESS:TARGET-PORT/PATH); "--location same-port" names this server again
    (rtsp://ADDRESS:PORT/moved).

The target answers every request with 401 and a challenge of --target-auth (digest or basic): it
lets nobody in, and only shows whether the client sent it an Authorization.

Written from RFC 2326 (RTSP 1.0) and RFC 2617 (basic and digest authentication), with Python's
standard library alone.
"""

import argparse
import base64
import hashlib
import os
import signal
import socketserver
import sys
import threading

OUT = threading.Lock()


def say(text):
    with OUT:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def params_of(value):
    """The name=value pairs of a challenge answer (quoted or not)."""
    out = {}
    rest = value.split(" ", 1)[1] if " " in value else ""
    i = 0
    while i < len(rest):
        while i < len(rest) and rest[i] in " ,":
            i += 1
        eq = rest.find("=", i)
        if eq < 0:
            break
        name = rest[i:eq].strip().lower()
        i = eq + 1
        if i < len(rest) and rest[i] == '"':
            end = rest.find('"', i + 1)
            if end < 0:
                break
            out[name] = rest[i + 1:end]
            i = end + 1
        else:
            end = rest.find(",", i)
            end = len(rest) if end < 0 else end
            out[name] = rest[i:end].strip()
            i = end
    return out


class Rtsp(socketserver.StreamRequestHandler):
    """One connection: requests read whole (head, then a body of Content-Length), each answered."""

    role = ""

    def handle(self):
        while True:
            head = []
            line = self.rfile.readline(65536)
            while line and line not in (b"\r\n", b"\n"):
                head.append(line.decode("latin-1").rstrip("\r\n"))
                line = self.rfile.readline(65536)
            if not head:
                return
            request = head[0].split(" ")
            headers = []
            for h in head[1:]:
                name, _, value = h.partition(":")
                headers.append((name.strip(), value.strip()))
            length = 0
            for name, value in headers:
                if name.lower() == "content-length" and value.isdigit():
                    length = int(value)
            if length:
                self.rfile.read(min(length, 1 << 20))
            say("request %s %s | %s" % (self.role, " ".join(request[:2]), " | ".join("%s: %s" % h for h in headers)))
            method = request[0]
            uri = request[1] if len(request) > 1 else ""
            cseq = next((v for n, v in headers if n.lower() == "cseq"), "0")
            auth = next((v for n, v in headers if n.lower() == "authorization"), None)
            reply = self.answer(method, uri, auth)
            self.wfile.write(("RTSP/1.0 %s\r\nCSeq: %s\r\n" % (reply[0], cseq) + reply[1] + "\r\n").encode() + reply[2])
            self.wfile.flush()

    @staticmethod
    def challenge(scheme):
        if scheme == "basic":
            return 'WWW-Authenticate: Basic realm="camera"\r\n'
        return 'WWW-Authenticate: Digest realm="camera", nonce="%s"\r\n' % os.urandom(8).hex()


class Redirecting(Rtsp):
    role = "redirect"

    def authenticated(self, method, uri, auth):
        a = self.server.args
        if a.auth == "none":
            return True
        if not auth:
            return False
        scheme = auth.split(" ", 1)[0].lower()
        if a.auth == "basic" and scheme == "basic":
            return auth.split(" ", 1)[1] == base64.b64encode(("%s:%s" % (a.user, a.password)).encode()).decode()
        if a.auth == "digest" and scheme == "digest":
            p = params_of(auth)
            ha1 = md5("%s:%s:%s" % (a.user, p.get("realm", ""), a.password))
            ha2 = md5("%s:%s" % (method, p.get("uri", "")))
            if "qop" in p:
                want = md5("%s:%s:%s:%s:%s:%s" % (ha1, p.get("nonce", ""), p.get("nc", ""), p.get("cnonce", ""),
                                                  p["qop"], ha2))
            else:
                want = md5("%s:%s:%s" % (ha1, p.get("nonce", ""), ha2))
            return p.get("username") == a.user and p.get("response") == want
        return False

    def answer(self, method, uri, auth):
        a = self.server.args
        if method == "OPTIONS":
            return ("200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n", b"")
        if not self.authenticated(method, uri, auth):
            return ("401 Unauthorized", self.challenge(a.auth), b"")
        rest = uri.split("://", 1)[-1]
        path = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        if method == "DESCRIBE" and path.startswith("/moved"):
            return ("404 Not Found", "", b"")
        if method == "DESCRIBE":
            with self.server.lock:
                self.server.described += 1
                ok = self.server.described <= a.describe_ok
            if ok:
                sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\n"
                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n").encode()
                return ("200 OK", "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(sdp), sdp)
        location = a.location
        if location == "same-port":
            location = "rtsp://%s:%d/moved" % (a.address, self.server.server_address[1])
        elif not location:
            location = "rtsp://%s:%d%s" % (a.target_address, self.server.target_port, path)
        return ("%d Redirect" % a.status, "Location: %s\r\n" % location, b"")


class Target(Rtsp):
    role = "target"

    def answer(self, method, uri, auth):
        return ("401 Unauthorized", self.challenge(self.server.args.target_auth), b"")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, args):
        super().__init__((address, 0), handler)
        self.args = args
        self.lock = threading.Lock()
        self.described = 0
        self.target_port = 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", default="127.0.0.1", help="the redirecting server's address")
    p.add_argument("--target-address", default="127.0.0.2", help="the target's address (another host)")
    p.add_argument("--auth", choices=["none", "basic", "digest"], default="digest")
    p.add_argument("--user", default="viewer")
    p.add_argument("--password", default="secret")
    p.add_argument("--target-auth", choices=["basic", "digest"], default="basic")
    p.add_argument("--status", type=int, default=302)
    p.add_argument("--location", default="", help="the redirect's Location (default: the target)")
    p.add_argument("--describe-ok", type=int, default=0, help="DESCRIBEs answered with a description first")
    args = p.parse_args()
    for a in (args.address, args.target_address):
        if not a.startswith("127."):
            sys.stderr.write("rtspredirect: loopback addresses only\n")
            return 2
    target = Server(args.target_address, Target, args)
    redirect = Server(args.address, Redirecting, args)
    redirect.target_port = target.server_address[1]
    for s in (target, redirect):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    say("port %d" % redirect.server_address[1])
    say("target %d" % target.server_address[1])
    say("ready")
    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())
    done.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
