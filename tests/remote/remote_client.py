#!/usr/bin/python3
"""A remote computer for the tests: sends requests to the remote server over TLS and prints what
came back, as JSON, so a test can compare every byte of every answer.

stdin: a JSON array of requests, each one of
  {"method": "POST", "path": "/v1/login", "headers": [["Content-Type", "application/json"]] (or an object),
   "body": "text", "repeat": 1}                 -- one request on a new connection
  {"raw": "GET / HTTP/1.1\\r\\n...", "wait": 5}  -- bytes sent as they are; everything read until
                                                   the server closes (or "wait" seconds pass);
                                                   with "trickle": "x", "every": 0.2, those bytes are
                                                   sent again at that pace meanwhile
stdout: {"fingerprint": "AB12 ...", "results": [{"status", "content_type", "allow", "headers", "body"} or
        {"error": text} or {"raw": text}, ...]}
Only the standard library is used.
"""
import argparse
import hashlib
import http.client
import json
import socket
import ssl
import sys
import time

# The server answers or closes every connection it takes; a limit of our own only keeps a hung test
# from hanging, and must not end a slow answer on a busy machine.
TIMEOUT = 300


def context(tls_max):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # the server is recognised by its fingerprint
    if tls_max == "1.2":
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def fingerprint(der):
    h = hashlib.sha256(der).hexdigest().upper()
    return " ".join(h[i:i + 4] for i in range(0, 64, 4))


def connect(args, ctx):
    raw = socket.create_connection((args.host, args.port), timeout=TIMEOUT,
                                   source_address=(args.source_ip, 0) if args.source_ip else None)
    try:
        return ctx.wrap_socket(raw, server_hostname="qs-remote.local")
    except Exception:
        raw.close()
        raise


def one_request(args, ctx, req, seen):
    body = req.get("body")
    if body is not None:
        body = (body * req.get("repeat", 1)).encode("utf-8", "surrogateescape")
    conn = http.client.HTTPSConnection(args.host, args.port, context=ctx, timeout=TIMEOUT,
                                       source_address=(args.source_ip, 0) if args.source_ip else None)
    try:
        conn.connect()
        seen["fingerprint"] = fingerprint(conn.sock.getpeercert(binary_form=True))
        conn.putrequest(req["method"], req["path"], skip_accept_encoding=True)
        headers = req.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            conn.putheader(name, value.encode("latin-1") if isinstance(value, str) else value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        resp = conn.getresponse()
        data = resp.read()
        return {"status": resp.status, "content_type": resp.getheader("content-type"),
                "allow": resp.getheader("allow"), "file_name": resp.getheader("x-file-name"),
                "headers": {name.lower(): value for name, value in resp.getheaders()},
                "body": data.decode("utf-8", "replace")}
    except ssl.SSLError as e:
        return {"error": "tls: " + str(e)}
    except (ConnectionError, http.client.RemoteDisconnected, socket.timeout, OSError) as e:
        return {"error": "closed: " + str(e)}
    finally:
        conn.close()


def raw_exchange(args, ctx, req):
    try:
        s = connect(args, ctx)
    except (ssl.SSLError, OSError) as e:
        return {"error": "tls: " + str(e)}
    data = b""
    # From the end of the handshake, so a slow start of this script does not count.
    start = time.monotonic()
    elapsed = lambda: round(time.monotonic() - start, 3)
    try:
        s.sendall(req["raw"].encode("latin-1"))
        deadline = time.time() + req.get("wait", 5)
        trickle = req.get("trickle", "").encode("latin-1")
        s.settimeout(req.get("every", 0.5))
        while time.time() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                if trickle:
                    s.sendall(trickle)
                continue
            if not chunk:
                return {"raw": data.decode("latin-1"), "closed": True, "elapsed": elapsed()}
            data += chunk
        return {"raw": data.decode("latin-1"), "closed": False, "elapsed": elapsed()}
    except (ssl.SSLError, OSError) as e:
        return {"raw": data.decode("latin-1"), "closed": True, "error": str(e), "elapsed": elapsed()}
    finally:
        s.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--source-ip")
    p.add_argument("--tls-max")
    args = p.parse_args()
    ctx = context(args.tls_max)
    seen = {"fingerprint": None}
    results = []
    for req in json.load(sys.stdin):
        results.append(raw_exchange(args, ctx, req) if "raw" in req else one_request(args, ctx, req, seen))
    json.dump({"fingerprint": seen["fingerprint"], "results": results}, sys.stdout)


if __name__ == "__main__":
    main()
