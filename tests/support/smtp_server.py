#!/usr/bin/python3
"""The SMTP server of the tests' SmtpServer fixture (aiosmtpd), on 127.0.0.1 only.

Every accepted message is recorded in --record: NNNN.eml (the DATA bytes as received, dot-stuffing
undone) then NNNN.json (envelope, sign-in, TLS), the JSON written last and atomically so a
reader that sees it sees the whole transaction. The port is written to --port-file once the
server listens.
"""
import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", action="append", default=[], help="name:password")
    p.add_argument("--refuse", action="append", default=[], help="recipient answered 550")
    p.add_argument("--record", required=True)
    p.add_argument("--port-file", required=True)
    return p.parse_args()


class Recorder:
    def __init__(self, args):
        self.users = {}
        for entry in args.user:
            name, _, password = entry.partition(":")
            self.users[name] = password
        self.refuse = {r.lower() for r in args.refuse}
        self.record = args.record
        self.count = 0

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        name = auth_data.login.decode("utf-8", "replace")
        ok = name in self.users and self.users[name].encode() == auth_data.password
        return AuthResult(success=ok, handled=False, auth_data=name if ok else None)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse:
            return f"550 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.record, "%04d" % self.count)
        with open(stem + ".eml", "wb") as f:
            f.write(envelope.original_content or b"")
        transport = server.transport
        meta = {
            "helo": session.host_name or "",
            "auth_user": session.auth_data or "",
            "tls": session.ssl is not None
            or (transport is not None and transport.get_extra_info("ssl_object") is not None),
            "mail_from": envelope.mail_from or "",
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "rcpt_options": envelope.rcpt_options,
        }
        with open(stem + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(stem + ".json.tmp", stem + ".json")
        return "250 2.0.0 Message accepted"


async def main():
    args = parse_args()
    recorder = Recorder(args)
    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    starttls = args.mode == "starttls"

    def factory():
        return SMTP(
            recorder,
            hostname="localhost",
            tls_context=context if starttls else None,
            require_starttls=starttls,
            authenticator=recorder.authenticate,
            auth_required=bool(recorder.users),
            # Over plain SMTP (a server on this computer) and implicit TLS, AUTH is allowed as is;
            # with STARTTLS only after the upgrade.
            auth_require_tls=starttls,
        )

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, host="127.0.0.1", port=0, ssl=context if args.mode == "tls" else None)
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(args.port_file + ".tmp", args.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
