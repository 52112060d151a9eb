#!/usr/bin/python3
"""Holders of request bodies, for the body budget tests: from each address, opens connections that
each send a request head declaring a large body and only the first part of it, in one write, then
holds them until the stop file appears (or 60 s pass). Prints, per address, how many connections
the server left open and what it answered on the others, as JSON.

  body_holders.py --port P --peers 127.0.0.2,127.0.0.3 --per-peer 3 --path /v1/login \\
      --declared 1048576 --send 3000 --stop-file F [--token T]
Only the standard library is used.
"""
import argparse
import json
import os
import socket
import ssl
import time


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def read_what_came(c):
    """Reads what the server sent without waiting; notes when it closed."""
    while not c["closed"]:
        try:
            data = c["sock"].recv(65536)
        except (ssl.SSLWantReadError, BlockingIOError):
            return
        except OSError:
            data = b""
        if not data:
            c["closed"] = True
        c["answer"] += data


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--peers", required=True)
    p.add_argument("--per-peer", type=int, required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--declared", type=int, required=True)
    p.add_argument("--send", type=int, required=True)
    p.add_argument("--stop-file", required=True)
    p.add_argument("--token")
    args = p.parse_args()
    ctx = context()
    head = (f"POST {args.path} HTTP/1.1\r\nHost: qs\r\nContent-Type: application/json\r\n"
            f"Content-Length: {args.declared}\r\n")
    if args.token:
        head += f"Authorization: Bearer {args.token}\r\n"
    request = head.encode() + b"\r\n" + b" " * args.send
    conns = []
    for peer in args.peers.split(","):
        for _ in range(args.per_peer):
            # The test owns the deadline: a busy machine may take longer than a short limit to answer.
            raw = socket.create_connection(("127.0.0.1", args.port), timeout=300, source_address=(peer, 0))
            s = ctx.wrap_socket(raw, server_hostname="qs")
            s.sendall(request)
            s.setblocking(False)
            conns.append({"peer": peer, "sock": s, "answer": b"", "closed": False})
    end = time.monotonic() + 60
    while not os.path.exists(args.stop_file) and time.monotonic() < end:
        for c in conns:
            read_what_came(c)
        time.sleep(0.05)
    out = {}
    for c in conns:
        read_what_came(c)
        mine = out.setdefault(c["peer"], {"open": 0, "answers": []})
        if c["closed"]:
            mine["answers"].append(c["answer"].decode("latin-1"))
        else:
            mine["open"] += 1
        c["sock"].close()
    print(json.dumps(out))


main()
