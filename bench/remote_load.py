#!/usr/bin/python3
"""Load figures for the remote server on loopback (run by bench/remote_server_bench, which starts
the real server with one password account and passes its port and process id).

1. 50 concurrent clients on keep-alive connections: GET /v1/hello, POST /v1/login (mail password)
   and POST /v1/resume (device token): p50/p95 latency and requests per second for each.
2. 1,000 slow unauthenticated connections (heads and bodies trickled a byte at a time) opened
   while one signed-in client keeps asking; its p50/p95, how many slow connections the server
   held, and the program's resident memory above its idle figure.
3. Crowds, each held for --crowd-seconds while a fresh client (127.0.0.200) connects, signs in and
   lists the inbox once a second, a client connected before the crowd (127.0.0.201) lists
   without pause, and a signed-in client (127.0.0.202) uploads 50 MiB once: 1,000 silent TCP
   connections; 300 idle TLS connections; 1,000 TLS connections trickling a head a byte a second;
   8 unauthenticated 50 MiB uploads; all four at once from one address, and from 16 addresses
   (127.0.0.1 to 127.0.0.16); 128 sign-in heads declaring a 1 MiB body, then trickling it a byte a
   second, from 4 addresses and from 16. The crowd re-opens every connection the server closes
   (after 0.2 s) and runs in its own process, so it does not slow the clients that measure. For
   each: the fresh client's success rate and p50/p95, the connected client's p95, the upload's
   status, and the program's peak resident memory.
--only crowd runs the crowds alone; --scenario TEXT only those whose name holds TEXT. Only the
standard library is used.
"""
import argparse
import asyncio
import json
import multiprocessing
import ssl
import statistics
import time


def ctx():
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    c.check_hostname = False
    c.verify_mode = ssl.CERT_NONE
    return c


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def send(reader, writer, method, path, body=None, token=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: bench\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    data = b""
    if body is not None:
        data = json.dumps(body).encode()
        head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
    writer.write(head.encode() + b"\r\n" + data)
    await writer.drain()
    status = int((await reader.readline()).split()[1])
    length = 0
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b""):
            break
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    payload = await reader.readexactly(length)
    return status, payload


def login_body(args, remember=False):
    return {"email": args.email, "password": args.password, "device_id": "bench", "device_name": "bench",
            "remember": remember}


async def connect(args):
    # The server closes connections past its 32 handshakes in progress at once: try again, as a
    # real client would.
    for attempt in range(50):
        try:
            return await asyncio.open_connection(args.host, args.port, ssl=ctx())
        except (ConnectionError, ssl.SSLError):
            await asyncio.sleep(0.02 * (attempt + 1))
    raise RuntimeError("no connection")


async def client(args, kind, count, latencies, device_token):
    reader, writer = await connect(args)
    for _ in range(count):
        t0 = time.perf_counter()
        if kind == "hello":
            status, _ = await send(reader, writer, "GET", "/v1/hello")
        elif kind == "login":
            status, _ = await send(reader, writer, "POST", "/v1/login", login_body(args))
        else:
            status, _ = await send(reader, writer, "POST", "/v1/resume",
                                   {"device_id": "bench", "device_name": "bench", "tokens": [device_token]})
        latencies.append(time.perf_counter() - t0)
        if status != 200:
            raise RuntimeError(f"{kind}: status {status}")
    writer.close()


def figures(latencies, elapsed):
    latencies.sort()
    return {"requests": len(latencies), "per_second": round(len(latencies) / elapsed, 1),
            "p50_ms": round(statistics.median(latencies) * 1000, 2),
            "p95_ms": round(latencies[int(len(latencies) * 0.95) - 1] * 1000, 2)}


async def concurrent(args, device_token):
    out = {}
    for kind in ("hello", "login", "resume"):
        latencies = []
        t0 = time.perf_counter()
        await asyncio.gather(*(client(args, kind, args.per_client, latencies, device_token) for _ in range(50)))
        out[kind] = figures(latencies, time.perf_counter() - t0)
    return out


async def slow_connection(args, i, held, stop):
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(args.host, args.port, ssl=ctx()), 15)
    except Exception:
        return
    held["open"] += 1
    try:
        if i % 2:
            writer.write(b"GET /v1/hello HTTP/1.1\r\nX-Slow: ")  # a head that never ends
        else:
            writer.write(b"POST /v1/login HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n")
        while not stop.is_set():
            writer.write(b"a")
            await writer.drain()
            try:
                await asyncio.wait_for(reader.read(1), 2)
                break  # the server answered or closed
            except asyncio.TimeoutError:
                pass
    except Exception:
        pass
    finally:
        held["open"] -= 1
        writer.close()


async def under_slow_load(args):
    reader, writer = await asyncio.open_connection(args.host, args.port, ssl=ctx())
    status, payload = await send(reader, writer, "POST", "/v1/login", login_body(args))
    token = json.loads(payload)["token"]
    idle = rss_kib(args.pid)
    stop = asyncio.Event()
    held = {"open": 0}
    peak = {"held": 0, "rss": idle}
    tasks = []
    latencies = []

    async def opener():
        for i in range(1000):
            tasks.append(asyncio.create_task(slow_connection(args, i, held, stop)))
            if i % 25 == 24:
                await asyncio.sleep(0.2)

    opening = asyncio.create_task(opener())
    t_end = time.perf_counter() + args.slow_seconds
    while time.perf_counter() < t_end:
        t0 = time.perf_counter()
        # The signed-in client asks on its own keep-alive connection, its token sent along.
        status, _ = await send(reader, writer, "GET", "/v1/hello", token=token)
        latencies.append(time.perf_counter() - t0)
        peak["held"] = max(peak["held"], held["open"])
        peak["rss"] = max(peak["rss"], rss_kib(args.pid))
        await asyncio.sleep(0.05)
    stop.set()
    await opening
    await asyncio.gather(*tasks, return_exceptions=True)
    writer.close()
    f = figures(latencies, args.slow_seconds)
    f.update({"slow_connections_opened": 1000, "most_held_at_once": peak["held"],
              "idle_rss_mib": round(idle / 1024, 1), "peak_rss_above_idle_mib": round((peak["rss"] - idle) / 1024, 1)})
    return f


INBOX = {"view": {"kind": "role", "role": "inbox"}, "offset": 0, "limit": 50}
TLS = None


async def open_tls(args, source):
    return await asyncio.open_connection(args.host, args.port, ssl=TLS, local_addr=(source, 0))


async def crowd_connection(args, kind, source, stop):
    """One connection of the crowd, opened again whenever the server closes it."""
    while not stop.is_set():
        writer = None
        try:
            if kind == "silent":
                reader, writer = await asyncio.open_connection(args.host, args.port, local_addr=(source, 0))
                await reader.read(1)  # nothing is sent; returns when the server closes
            elif kind == "idle":
                reader, writer = await open_tls(args, source)
                await reader.read(1)
            elif kind == "trickle":
                reader, writer = await open_tls(args, source)
                writer.write(b"GET /v1/hello HTTP/1.1\r\nX-Slow: ")
                while True:
                    writer.write(b"a")
                    await writer.drain()
                    try:
                        if not await asyncio.wait_for(reader.read(1), 1):
                            break
                    except asyncio.TimeoutError:
                        pass
            elif kind == "signin":  # a sign-in declaring the route's largest body, sent a byte a second
                reader, writer = await open_tls(args, source)
                writer.write(b"POST /v1/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                             b"Content-Length: 1048576\r\n\r\n")
                while True:
                    writer.write(b" ")
                    await writer.drain()
                    try:
                        if not await asyncio.wait_for(reader.read(1), 1):
                            break
                    except asyncio.TimeoutError:
                        pass
            else:  # an upload of 50 MiB without a token, held one byte short
                reader, writer = await open_tls(args, source)
                writer.write(b"POST /v1/upload?name=big.bin HTTP/1.1\r\nHost: bench\r\n"
                             b"Content-Length: 52428800\r\n\r\n")
                block = b"x" * 1048576
                for i in range(50):
                    writer.write(block if i < 49 else block[:-1])
                    await writer.drain()
                await reader.read(1)
        except Exception:
            pass
        finally:
            if writer:
                writer.close()
        await asyncio.sleep(0.2)


CROWDS = {"silent": 1000, "idle": 300, "trickle": 1000, "upload": 8, "signin": 128}


def run_crowd(args, kinds, addresses, stop):
    global TLS
    TLS = ctx()

    async def crowd():
        done = asyncio.Event()
        tasks = []
        n = 0
        for kind in kinds:
            for _ in range(CROWDS[kind]):
                tasks.append(asyncio.create_task(crowd_connection(args, kind, addresses[n % len(addresses)], done)))
                n += 1
        while not stop.is_set():
            await asyncio.sleep(0.2)
        done.set()
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)

    asyncio.run(crowd())


async def fresh_attempt(args):
    """Connects, signs in and lists the inbox; the seconds it took, or None."""
    t0 = time.perf_counter()
    try:
        async def attempt():
            reader, writer = await open_tls(args, "127.0.0.200")
            try:
                status, payload = await send(reader, writer, "POST", "/v1/login", login_body(args))
                if status != 200:
                    return False
                status, _ = await send(reader, writer, "POST", "/v1/rpc/list_messages", INBOX,
                                       json.loads(payload)["token"])
                return status == 200
            finally:
                writer.close()
        ok = await asyncio.wait_for(attempt(), 5)
    except Exception:
        ok = False
    return time.perf_counter() - t0 if ok else None


async def signed_in_upload(args):
    """Signs in and uploads 50 MiB; the upload's status and seconds, or the failure."""
    t0 = time.perf_counter()
    try:
        reader, writer = await open_tls(args, "127.0.0.202")
        try:
            status, payload = await send(reader, writer, "POST", "/v1/login", login_body(args))
            if status != 200:
                return {"status": f"sign-in {status}"}
            token = json.loads(payload)["token"]
            t0 = time.perf_counter()
            writer.write(f"POST /v1/upload?name=big.bin HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer {token}\r\n"
                         f"Content-Length: {50 * 1048576}\r\n\r\n".encode())
            block = b"u" * 1048576
            for _ in range(50):
                writer.write(block)
                await writer.drain()
            status = int((await asyncio.wait_for(reader.readline(), 60)).split()[1])
            return {"status": status, "seconds": round(time.perf_counter() - t0, 2)}
        finally:
            writer.close()
    except Exception as e:
        return {"status": f"failed: {e!r}"}


def percentile(values, p):
    if not values:
        return None
    values = sorted(values)
    return round(values[max(0, int(len(values) * p + 0.5) - 1)] * 1000, 1)


async def crowd_scenario(args, name, kinds, addresses):
    reader, writer = await open_tls(args, "127.0.0.201")
    _, payload = await send(reader, writer, "POST", "/v1/login", login_body(args))
    token = json.loads(payload)["token"]
    spawn = multiprocessing.get_context("spawn")
    stop = spawn.Event()
    crowd = spawn.Process(target=run_crowd, args=(args, kinds, addresses, stop))
    crowd.start()
    await asyncio.sleep(3)  # the crowd gathers first
    end = time.perf_counter() + args.crowd_seconds
    fresh, connected, peak = [], [], rss_kib(args.pid)
    connected_failures = 0

    async def connected_client():
        nonlocal connected_failures, reader, writer
        while time.perf_counter() < end:
            t0 = time.perf_counter()
            try:
                status, _ = await asyncio.wait_for(
                    send(reader, writer, "POST", "/v1/rpc/list_messages", INBOX, token), 10)
            except Exception:
                status = None
            if status != 200:
                connected_failures += 1
                # A refusal closes the connection: connect again, as a client would.
                writer.close()
                try:
                    reader, writer = await open_tls(args, "127.0.0.201")
                except Exception:
                    await asyncio.sleep(0.1)
            connected.append(time.perf_counter() - t0)

    async def fresh_client():
        while time.perf_counter() < end:
            t0 = time.perf_counter()
            fresh.append(await fresh_attempt(args))
            await asyncio.sleep(max(0, 1 - (time.perf_counter() - t0)))

    async def memory():
        nonlocal peak
        while time.perf_counter() < end:
            peak = max(peak, rss_kib(args.pid))
            await asyncio.sleep(0.25)

    try:
        _, _, _, upload = await asyncio.gather(connected_client(), fresh_client(), memory(), signed_in_upload(args))
    finally:
        stop.set()
        crowd.join()
    writer.close()
    served = [t for t in fresh if t is not None]
    return {"scenario": name, "fresh_attempts": len(fresh), "fresh_served": len(served),
            "fresh_p50_ms": percentile(served, 0.5), "fresh_p95_ms": percentile(served, 0.95),
            "connected_requests": len(connected), "connected_failures": connected_failures,
            "connected_p95_ms": percentile(connected, 0.95), "upload_50_mib": upload,
            "peak_rss_mib": round(peak / 1024, 1)}


async def crowds(args):
    one = ["127.0.0.1"]
    four = [f"127.0.0.{i}" for i in range(1, 5)]
    sixteen = [f"127.0.0.{i}" for i in range(1, 17)]
    out = []
    scenarios = [
        ("1,000 silent TCP", ["silent"], one),
        ("300 idle TLS", ["idle"], one),
        ("1,000 trickled heads", ["trickle"], one),
        ("8 unauthenticated 50 MiB uploads", ["upload"], one),
        ("all four, one address", ["silent", "idle", "trickle", "upload"], one),
        ("all four, 16 addresses", ["silent", "idle", "trickle", "upload"], sixteen),
        ("128 sign-in heads of 1 MiB, trickled, 4 addresses", ["signin"], four),
        ("128 sign-in heads of 1 MiB, trickled, 16 addresses", ["signin"], sixteen)]
    for name, kinds, addresses in scenarios:
        if args.scenario and args.scenario not in name:
            continue
        out.append(await crowd_scenario(args, name, kinds, addresses))
    return out


async def main():
    global TLS
    TLS = ctx()
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--email", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--per-client", type=int, default=20)
    p.add_argument("--slow-seconds", type=float, default=40)
    p.add_argument("--crowd-seconds", type=float, default=60)
    p.add_argument("--only", choices=["all", "crowd"], default="all")
    p.add_argument("--scenario", help="only the crowds whose name holds this text")
    args = p.parse_args()
    result = {}
    if args.only == "all":
        reader, writer = await asyncio.open_connection(args.host, args.port, ssl=ctx())
        _, payload = await send(reader, writer, "POST", "/v1/login", login_body(args, remember=True))
        device_token = json.loads(payload)["device_token"]
        writer.close()
        result = {"fifty_clients": await concurrent(args, device_token), "slow_load": await under_slow_load(args)}
    result["crowds"] = await crowds(args)
    print(json.dumps(result, indent=2))


if __name__ == "__main__":
    asyncio.run(main())
