#!/usr/bin/python3
"""An independent reader of Quillstork backup files, written from the format's description only.

Usage: read_backup.py FILE PASSWORD
Checks every rule of the file (header, key check, segment counters and final flag, the DEFLATE
stream, the record stream, compact JSON with keys in ascending order) and prints one JSON summary:
{"metadata": {...}, "messages": [{"json": text, "size": n, "sha256": hex}], "closing": {...},
 "segments": [plaintext lengths]}. Any broken rule ends it with exit status 1 and the reason.
"""
import hashlib
import hmac
import json
import struct
import sys
import zlib

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QSBACKUP1\n"
LABEL = b"Quillstork backup check"
SEGMENT = 1 << 20


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def check_json(raw):
    text = raw.decode("utf-8")
    value = json.loads(text)
    if not isinstance(value, dict):
        fail("record JSON is not an object")
    again = json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    if again != text:
        fail("record JSON is not compact with sorted keys: " + text[:200])
    return value


def main():
    path, password = sys.argv[1], sys.argv[2].encode("utf-8")
    data = open(path, "rb").read()
    if len(data) < 61 or data[:10] != MAGIC:
        fail("bad header")
    header = data[:61]
    salt = header[10:26]
    m_cost, t_cost, p_cost = struct.unpack("<III", header[26:38])
    if (m_cost, t_cost, p_cost) != (65536, 3, 1):
        fail("unexpected costs %r" % ((m_cost, t_cost, p_cost),))
    prefix = header[38:45]
    key = hash_secret_raw(password, salt, time_cost=t_cost, memory_cost=m_cost, parallelism=p_cost,
                          hash_len=32, type=Type.ID, version=19)
    if hmac.new(key, LABEL, hashlib.sha256).digest()[:16] != header[45:61]:
        fail("key check differs")
    aead = AESGCM(key)
    pos, counter, plain, sizes, final_seen = 61, 0, bytearray(), [], False
    while pos < len(data):
        if final_seen:
            fail("bytes after the final segment")
        (length,) = struct.unpack("<I", data[pos:pos + 4])
        if length < 16 or length > SEGMENT + 16:
            fail("segment length %d" % length)
        sealed = data[pos + 4:pos + 4 + length]
        if len(sealed) != length:
            fail("segment cut short")
        pos += 4 + length
        opened = None
        for flag in (0, 1):
            nonce = prefix + struct.pack(">I", counter) + bytes([flag])
            try:
                opened = aead.decrypt(nonce, sealed, header)
                final_seen = flag == 1
                break
            except Exception:
                continue
        if opened is None:
            fail("segment %d does not open" % counter)
        if not final_seen and len(opened) != SEGMENT:
            fail("a segment before the last is not full")
        if final_seen and len(opened) == 0:
            fail("empty final segment")
        sizes.append(len(opened))
        plain += opened
        counter += 1
    if not final_seen:
        fail("no final segment")
    inflater = zlib.decompressobj(-15)
    stream = inflater.decompress(bytes(plain))
    if not inflater.eof or inflater.unused_data:
        fail("DEFLATE stream incomplete or followed by bytes")

    at, records = 0, []
    while at < len(stream):
        rtype = stream[at]
        (jlen,) = struct.unpack("<I", stream[at + 1:at + 5])
        raw_json = stream[at + 5:at + 5 + jlen]
        (plen,) = struct.unpack("<I", stream[at + 5 + jlen:at + 9 + jlen])
        payload = stream[at + 9 + jlen:at + 9 + jlen + plen]
        if len(payload) != plen:
            fail("record cut short")
        at += 9 + jlen + plen
        records.append((rtype, raw_json, payload))
    types = [r[0] for r in records]
    if not types or types[0] != 1 or types[-1] != 9 or any(t != 2 for t in types[1:-1]):
        fail("record order %r" % types)
    metadata = check_json(records[0][1])
    if metadata.get("version") != 1 or records[0][2]:
        fail("metadata record")
    if list(metadata) != ["accounts", "app", "folders", "made", "settings", "version"]:
        fail("metadata keys %r" % list(metadata))
    folder_ids = [f["id"] for f in metadata["folders"]]
    account_ids = {a["id"] for a in metadata["accounts"]}
    for a in metadata["accounts"]:
        if "password" in a or len(a) != 15:
            fail("account record %r" % a)
    for f in metadata["folders"]:
        if f["account_id"] not in account_ids or list(f) != ["account_id", "id", "name"]:
            fail("folder record %r" % f)
    messages, order = [], []
    for rtype, raw_json, payload in records[1:-1]:
        m = check_json(raw_json)
        if list(m) != ["answered", "date", "flagged", "folder", "seen"] or m["folder"] not in folder_ids:
            fail("message record %r" % m)
        order.append((folder_ids.index(m["folder"]), m["date"]))
        messages.append({"json": raw_json.decode(), "size": len(payload),
                         "sha256": hashlib.sha256(payload).hexdigest()})
    if [o[0] for o in order] != sorted(o[0] for o in order):
        fail("messages not grouped by folder in metadata order")
    closing = check_json(records[-1][1])
    if closing != {"messages": len(messages)} or records[-1][2]:
        fail("closing record %r" % closing)
    print(json.dumps({"metadata": metadata, "messages": messages, "closing": closing, "segments": sizes},
                     sort_keys=True))


main()
