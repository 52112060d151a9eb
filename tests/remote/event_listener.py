#!/usr/bin/python3
"""A remote computer listening to the event stream: opens GET /v1/events with the token, prints
"ready" once the reply's head has arrived, then reads frames until an event named --until arrives
(or --wait seconds pass) and prints {"at": time.monotonic() when it arrived, "frames": [...]}.
Only the standard library is used."""
import argparse
import json
import socket
import ssl
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--token", required=True)
    p.add_argument("--until", default="mail-changed")
    p.add_argument("--wait", type=float, default=15)
    args = p.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    # The test owns the deadline: a busy machine may take longer than a short limit to answer.
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", args.port), timeout=300))
    s.sendall(("GET /v1/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n" % args.token).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    print("ready " + head.split(b"\r\n")[0].decode(), flush=True)
    frames, at = [], None
    deadline = time.monotonic() + args.wait
    s.settimeout(0.2)
    buf = rest
    while time.monotonic() < deadline and at is None:
        try:
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
        except socket.timeout:
            pass
        # The body is chunked: drop the chunk-size lines, keep the frames.
        text = buf.decode("utf-8", "replace")
        for frame in text.split("\n\n")[:-1]:
            lines = [l for l in frame.split("\r\n") if l and not all(c in "0123456789abcdef" for c in l)]
            frame = "\n".join(lines).strip()
            if frame and frame not in frames:
                frames.append(frame)
                if frame.startswith("event: " + args.until) and at is None:
                    at = time.monotonic()
    print(json.dumps({"at": at, "frames": frames}), flush=True)


if __name__ == "__main__":
    main()
