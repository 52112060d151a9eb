#!/usr/bin/python3
"""A crowd against the remote server, for the admission test: one peer holds idle TLS
connections and silent TCP connections, a second peer does the same, then a new client from a third
address signs in and lists the inbox; the crowd's connections are closed and a new client from the
first peer's address does the same. Prints what each step met, as JSON.

  crowd.py --port P --email E --password W --silent 3 --idle 3
Only the standard library is used.
"""
import argparse
import json
import socket
import ssl
import time


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def tcp(args, source):
    return socket.create_connection(("127.0.0.1", args.port), timeout=5, source_address=(source, 0))


def still_open(s):
    """Whether the server has left the connection open (nothing to read, no end of stream)."""
    s.setblocking(False)
    try:
        return s.recv(1) != b""
    except (BlockingIOError, ssl.SSLWantReadError):
        return True
    except OSError:
        return False
    finally:
        s.setblocking(True)


def hold(args, source):
    """Opens the idle TLS, then the silent TCP connections of one peer; returns how many of each
    stayed open, and all of them."""
    idle, silent = [], []
    for _ in range(args.idle):
        try:
            idle.append(context().wrap_socket(tcp(args, source), server_hostname="qs"))
        except OSError:
            pass  # closed at once: the peer is at its cap
        time.sleep(0.05)
    for _ in range(args.silent):
        silent.append(tcp(args, source))
        time.sleep(0.05)
    time.sleep(0.3)
    return {"idle": sum(still_open(s) for s in idle), "silent": sum(still_open(s) for s in silent)}, idle + silent


def exchange(conn, method, path, body, token=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: qs\r\nContent-Type: application/json\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    data = json.dumps(body).encode()
    conn.sendall(head.encode() + f"Content-Length: {len(data)}\r\n\r\n".encode() + data)
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("closed before an answer")
        reply += chunk
    head, _, rest = reply.partition(b"\r\n\r\n")
    length = int([line.split(b":")[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")][0])
    while len(rest) < length:
        rest += conn.recv(65536)
    return int(head.split()[1]), json.loads(rest[:length] or b"null")


def newcomer(args, source):
    """A new client: connects, signs in and lists the inbox on one connection."""
    try:
        conn = context().wrap_socket(tcp(args, source), server_hostname="qs")
        status, body = exchange(conn, "POST", "/v1/login", {"email": args.email, "password": args.password,
                                                             "device_id": "crowd", "device_name": "crowd"})
        if status != 200:
            return {"login": status}
        listed, page = exchange(conn, "POST", "/v1/rpc/list_messages",
                                {"view": {"kind": "role", "role": "inbox"}, "offset": 0, "limit": 50}, body["token"])
        conn.close()
        return {"login": status, "list": listed, "total": page.get("total") if isinstance(page, dict) else None}
    except OSError as e:
        return {"error": str(e)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--email", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--silent", type=int, required=True)
    p.add_argument("--idle", type=int, required=True)
    args = p.parse_args()
    out = {}
    out["first_peer"], first = hold(args, "127.0.0.2")
    out["second_peer"], second = hold(args, "127.0.0.4")
    out["other_address"] = newcomer(args, "127.0.0.3")
    # What the first peer still holds: less what newcomers took from it.
    out["first_peer_after"] = sum(still_open(s) for s in first)
    for s in first + second:
        s.close()
    time.sleep(0.3)
    out["same_address"] = newcomer(args, "127.0.0.2")
    print(json.dumps(out))


main()
