#!/usr/bin/python3
"""A crowd against the remote server, for the admission test: one peer holds idle TLS
connections and silent TCP connections, a second peer does the same, then a new client from a third
address signs in and lists the inbox; the crowd's connections are closed and a new client from the
first peer's address does the same. Prints what each step met, as JSON.

Every step waits for the server to have dealt with the one before, as the server counts it: the
test keeps the file --server-file up to date with the server's counts ({"accepted", "connections",
"handshakes"}), and the crowd counts the connections it still sees open.

  crowd.py --port P --email E --password W --silent 3 --idle 3 --server-file F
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
    # The server closes what it refuses at once; the limit only keeps a hung test from hanging, and a
    # slow handshake or sign-in on a busy machine must not read as a refusal.
    return socket.create_connection(("127.0.0.1", args.port), timeout=300, source_address=(source, 0))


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


def server(args):
    with open(args.server_file) as f:
        return json.load(f)


def wait_for(what, condition):
    deadline = time.monotonic() + 120
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("the server never got to: " + what)
        time.sleep(0.01)


class Crowd:
    def __init__(self, args):
        self.args = args
        self.opened = 0  # connections made to the server, by every peer
        self.held = []  # those not closed by the crowd itself
        self.silent = []  # of them, those that never start their handshake

    def connect(self, source):
        self.opened += 1
        return tcp(self.args, source)

    def settled(self):
        """Until the server has decided on every connection, has finished the handshakes the crowd
        finished, and the crowd sees open exactly the connections the server holds (the server
        closes the refused and the evicted only after counting them)."""
        def now():
            s = server(self.args)
            return (s["accepted"] >= self.opened
                    and sum(still_open(c) for c in self.held) == s["connections"]
                    and sum(still_open(c) for c in self.silent) == s["handshakes"])
        wait_for("every connection dealt with", now)

    def hold(self, source):
        """Opens the idle TLS, then the silent TCP connections of one peer, each after the server
        has dealt with the last; returns how many of each stayed open, and all of them."""
        idle, silent = [], []
        for _ in range(self.args.idle):
            try:
                idle.append(context().wrap_socket(self.connect(source), server_hostname="qs"))
                self.held.append(idle[-1])
            except OSError:
                pass  # closed at once: the peer is at its cap
            self.settled()
        for _ in range(self.args.silent):
            silent.append(self.connect(source))
            self.held.append(silent[-1])
            self.silent.append(silent[-1])
            self.settled()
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


def newcomer(crowd, source):
    """A new client: connects, signs in and lists the inbox on one connection, which it keeps (the
    crowd closes it with the rest)."""
    try:
        conn = context().wrap_socket(crowd.connect(source), server_hostname="qs")
        crowd.held.append(conn)
        args = crowd.args
        status, body = exchange(conn, "POST", "/v1/login", {"email": args.email, "password": args.password,
                                                             "device_id": "crowd", "device_name": "crowd"})
        if status != 200:
            return {"login": status}
        listed, page = exchange(conn, "POST", "/v1/rpc/list_messages",
                                {"view": {"kind": "role", "role": "inbox"}, "offset": 0, "limit": 50}, body["token"])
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
    p.add_argument("--server-file", required=True)
    args = p.parse_args()
    crowd = Crowd(args)
    out = {}
    out["first_peer"], first = crowd.hold("127.0.0.2")
    out["second_peer"], second = crowd.hold("127.0.0.4")
    out["other_address"] = newcomer(crowd, "127.0.0.3")
    crowd.settled()
    # What the first peer still holds: less what newcomers took from it.
    out["first_peer_after"] = sum(still_open(s) for s in first)
    for s in crowd.held:
        s.close()
    crowd.held, crowd.silent = [], []
    wait_for("the crowd gone", lambda: server(args)["connections"] == 0)
    out["same_address"] = newcomer(crowd, "127.0.0.2")
    print(json.dumps(out))


main()
