#!/usr/bin/python3
"""Reads a message as a mail client would and writes each attachment back as a file.

    /usr/bin/python3 decode_parts.py MESSAGE.eml OUTDIR

Parses MESSAGE.eml with Python's email package (the strict default policy) and prints one
JSON object: {"multipart": bool, "defects": [...], "parts": [...]}, where each part of the
multipart/mixed body is described as
    {"content_type", "name", "filename", "disposition", "description", "cte", "file"}
and its decoded bytes are written to OUTDIR/part-N.bin ("file" is that name):
  - base64 and Quoted-Printable parts: the email package's own transfer decoding;
  - parts without a transfer encoding whose text holds a "begin 666 " line: uudecoded
    line by line with binascii.a2b_uu up to the zero-length line before "end";
  - other parts without a transfer encoding: the payload bytes as they arrived.
"""

import binascii
import email
import email.policy
import json
import os
import sys


def uudecode(text):
    lines = text.split(b"\r\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(b"begin 666 "))
    out = bytearray()
    for line in lines[start + 1:]:
        if line == b"end":
            raise ValueError("no zero-length line before end")
        length = (line[0] - 32) & 63 if line else None
        if length == 0:
            break
        if length is None:
            raise ValueError("empty line inside the data")
        # As Python's uu module does: the characters of the bytes the line announces, so the
        # blanks a short last group was completed with are not taken for trailing garbage.
        out += binascii.a2b_uu(line[:(length * 4 + 5) // 3])
    return bytes(out), lines[start][len(b"begin 666 "):]


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        # From bytes, not from a binary file: the file reader would turn CR LF into LF.
        msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    result = {"multipart": msg.is_multipart(), "defects": [type(d).__name__ for d in msg.defects],
              "preamble": msg.preamble or "", "parts": []}
    if msg.is_multipart():
        for n, part in enumerate(msg.get_payload(), start=1):
            cte = part.get("Content-Transfer-Encoding")
            info = {
                "content_type": part.get_content_type(),
                "name": part.get_param("name"),
                "filename": part.get_filename(),
                "disposition": part.get_content_disposition(),
                "description": part.get("Content-Description"),
                "cte": cte,
                "defects": [type(d).__name__ for d in part.defects],
                "file": "part-%d.bin" % n,
            }
            raw = part.get_payload(decode=False)
            if isinstance(raw, str):
                raw = raw.encode("latin-1", "surrogateescape")
            if cte is None and b"\r\nbegin 666 " in b"\r\n" + raw:
                data, begin_name = uudecode(raw)
                info["begin_name"] = begin_name.decode("latin-1")
            else:
                data = part.get_payload(decode=True)
            with open(os.path.join(outdir, info["file"]), "wb") as f:
                f.write(data)
            result["parts"].append(info)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
