#!/usr/bin/env python3
"""A test MJPEG camera over HTTP on loopback, for what FFmpeg's HTTP server can't do: Basic and
Digest authentication, a stream that stalls, a redirect to another host (port), and oversize
parts and headers. Written from the HTTP documents (RFC 7230, 7617, 7616) and the multipart one
(RFC 2046), with Python's standard library only.

    mjpegcam.py --jpeg A.jpg [--jpeg B.jpg] [--auth none|basic|digest|digest-sha256]
                [--user U --password P] [--rate 10] [--mode MODE]

Prints "port N" (the stream's port, chosen by the OS) first, then "other-port N" (a second
server standing for another host), then one line per request: "request PATH auth=SCHEME|none"
on the stream's port and "other PATH auth=SCHEME|none" on the other. Modes:
    stream          pictures for ever (the default)
    stall           two pictures, then silence with the connection left open
    close           two pictures, then the connection closed
    redirect        answers 302 to the same path on the same port, then streams
    redirect-other  answers 302 to the other port, which asks for a password itself
    oversize-part   a part whose Content-Length says 64 MiB
    endless-part    a part without Content-Length that never ends
    oversize-head   an answer head of 1 MiB
    big-picture     a JPEG whose header says 20000x20000
"""
import argparse
import hashlib
import os
import socket
import sys
import threading
import time

BOUNDARY = "camframe"


def log(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def parse_params(value):
    """auth-params of a Digest Authorization header (RFC 7616 section 3.4)."""
    params = {}
    i = 0
    while i < len(value):
        while i < len(value) and value[i] in " ,\t":
            i += 1
        j = value.find("=", i)
        if j < 0:
            break
        name = value[i:j].strip().lower()
        i = j + 1
        if i < len(value) and value[i] == '"':
            i += 1
            out = []
            while i < len(value) and value[i] != '"':
                if value[i] == "\\" and i + 1 < len(value):
                    i += 1
                out.append(value[i])
                i += 1
            i += 1
            params[name] = "".join(out)
        else:
            j = value.find(",", i)
            j = len(value) if j < 0 else j
            params[name] = value[i:j].strip()
            i = j
    return params


class Camera:
    def __init__(self, args):
        self.args = args
        self.jpegs = [open(p, "rb").read() for p in args.jpeg]
        self.nonces = set()
        self.lock = threading.Lock()

    def challenge(self):
        nonce = os.urandom(12).hex()
        with self.lock:
            self.nonces.add(nonce)
        if self.args.auth == "basic":
            return 'Basic realm="cam"'
        algorithm = "SHA-256" if self.args.auth == "digest-sha256" else "MD5"
        return 'Digest realm="cam", qop="auth", algorithm=%s, nonce="%s", opaque="op"' % (algorithm, nonce)

    def authorized(self, header, method, target):
        if self.args.auth == "none":
            return True
        if not header:
            return False
        scheme, _, rest = header.partition(" ")
        if self.args.auth == "basic":
            import base64
            if scheme.lower() != "basic":
                return False
            try:
                user, _, password = base64.b64decode(rest.strip()).decode().partition(":")
            except Exception:
                return False
            return user == self.args.user and password == self.args.password
        if scheme.lower() != "digest":
            return False
        p = parse_params(rest)
        h = hashlib.sha256 if self.args.auth == "digest-sha256" else hashlib.md5
        H = lambda s: h(s.encode()).hexdigest()
        with self.lock:
            if p.get("nonce") not in self.nonces:
                return False
        if p.get("username") != self.args.user or p.get("uri") != target or p.get("qop") != "auth":
            return False
        ha1 = H("%s:%s:%s" % (self.args.user, "cam", self.args.password))
        ha2 = H("%s:%s" % (method, target))
        want = H("%s:%s:%s:%s:auth:%s" % (ha1, p["nonce"], p.get("nc", ""), p.get("cnonce", ""), ha2))
        return p.get("response") == want

    def part(self, jpeg):
        return (b"--" + BOUNDARY.encode() + b"\r\nContent-Type: image/jpeg\r\nContent-Length: "
                + str(len(jpeg)).encode() + b"\r\n\r\n" + jpeg + b"\r\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return method, target, fields


def serve_stream(cam, conn, other_port, port):
    head = read_head(conn)
    if not head:
        return
    method, target, fields = head
    auth = fields.get("authorization")
    log("request %s auth=%s" % (target, auth.split(" ")[0] if auth else "none"))
    mode = cam.args.mode
    if mode == "redirect-other":
        conn.sendall(("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%d%s\r\nContent-Length: 0\r\n\r\n"
                      % (other_port, target)).encode())
        return
    if mode == "redirect" and not target.startswith("/moved"):
        conn.sendall(("HTTP/1.1 302 Found\r\nLocation: /moved%s\r\nContent-Length: 0\r\n\r\n" % target).encode())
        return
    if not cam.authorized(auth, method, target):
        conn.sendall(("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\nContent-Length: 0\r\n\r\n"
                      % cam.challenge()).encode())
        return
    if mode == "oversize-head":
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        for _ in range(1 << 14):
            conn.sendall(b"X-Filler: " + b"f" * 54 + b"\r\n")
        return
    conn.sendall(("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=%s\r\n"
                  "Cache-Control: no-cache\r\nConnection: close\r\n\r\n" % BOUNDARY).encode())
    if mode == "oversize-part":
        conn.sendall(b"--" + BOUNDARY.encode() + b"\r\nContent-Type: image/jpeg\r\nContent-Length: 67108864\r\n\r\n")
        time.sleep(30)
        return
    if mode == "endless-part":
        conn.sendall(b"--" + BOUNDARY.encode() + b"\r\nContent-Type: image/jpeg\r\n\r\n")
        block = b"\0" * 65536
        while True:
            conn.sendall(block)
    if mode == "big-picture":
        j = bytearray(cam.jpegs[0])
        # The first frame header's height and width (SOF0/SOF2) said 20000 each.
        i = 2
        while i + 9 < len(j):
            if j[i] == 0xFF and j[i + 1] in (0xC0, 0xC1, 0xC2):
                j[i + 5:i + 9] = (20000).to_bytes(2, "big") * 2
                break
            i += 2 + int.from_bytes(j[i + 2:i + 4], "big")
        conn.sendall(cam.part(bytes(j)))
        time.sleep(30)
        return
    n = 0
    while True:
        conn.sendall(cam.part(cam.jpegs[n % len(cam.jpegs)]))
        n += 1
        if mode in ("stall", "close") and n == 2:
            if mode == "stall":
                time.sleep(3600)
            return
        time.sleep(1.0 / cam.args.rate)


def serve_other(cam, conn):
    head = read_head(conn)
    if not head:
        return
    _, target, fields = head
    auth = fields.get("authorization")
    log("other %s auth=%s" % (target, auth.split(" ")[0] if auth else "none"))
    conn.sendall(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="other"\r\nContent-Length: 0\r\n\r\n')


def accept_loop(listener, handler):
    while True:
        conn, _ = listener.accept()

        def run(c=conn):
            try:
                handler(c)
            except (BrokenPipeError, ConnectionResetError, OSError):
                pass
            finally:
                try:
                    c.close()
                except OSError:
                    pass
        threading.Thread(target=run, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jpeg", action="append", required=True)
    ap.add_argument("--auth", default="none", choices=["none", "basic", "digest", "digest-sha256"])
    ap.add_argument("--user", default="viewer")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--rate", type=float, default=10)
    ap.add_argument("--mode", default="stream")
    args = ap.parse_args()
    cam = Camera(args)
    stream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stream.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    stream.bind(("127.0.0.1", 0))
    stream.listen(16)
    other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    other.bind(("127.0.0.1", 0))
    other.listen(16)
    port, other_port = stream.getsockname()[1], other.getsockname()[1]
    log("port %d" % port)
    log("other-port %d" % other_port)
    threading.Thread(target=accept_loop, args=(other, lambda c: serve_other(cam, c)), daemon=True).start()
    accept_loop(stream, lambda c: serve_stream(cam, c, other_port, port))


if __name__ == "__main__":
    main()
