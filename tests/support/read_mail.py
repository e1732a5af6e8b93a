#!/usr/bin/python3
"""Reads messages with Python's email package (policy.default), as a standard mail reader does,
and prints what it made of each as one JSON object per line, for the tests to compare.

    /usr/bin/python3 read_mail.py FILE...

For each FILE (a message as the server stored it): the text part's charset, transfer encoding
and decoded text, whether every byte is 7-bit, the parsed Date, Message-ID, In-Reply-To,
References, To (addresses and defects), Subject, every defect the parser noted, and each
attachment's decoded file name and bytes (as latin-1 text).
"""

import email
import email.policy
import email.utils
import json
import re
import sys

ID = re.compile(r"^<[^<>@\s]+@[^<>@\s]+>$")


def text_part(message):
    if not message.is_multipart():
        return message
    for part in message.iter_parts():
        if part.get_content_type() == "text/plain" and part.get_filename() is None:
            return part
    return None


def read(path):
    raw = open(path, "rb").read()
    m = email.message_from_bytes(raw, policy=email.policy.default)
    out = {"seven_bit": all(b < 128 for b in raw)}
    part = text_part(m)
    if part is not None:
        out["charset"] = part.get_content_charset()
        out["cte"] = part.get("Content-Transfer-Encoding", "")
        out["text"] = part.get_content()
    date = m.get("Date")
    out["date_ok"] = date is not None and date.datetime is not None and not date.defects
    out["message_id"] = str(m.get("Message-ID", ""))
    out["message_id_ok"] = bool(ID.match(out["message_id"]))
    out["in_reply_to"] = str(m.get("In-Reply-To", ""))
    out["references"] = str(m.get("References", ""))
    to = m.get("To")
    out["to"] = [a.addr_spec for a in to.addresses] if to is not None else []
    out["to_defects"] = [type(d).__name__ for d in to.defects] if to is not None else ["missing"]
    out["subject"] = str(m.get("Subject", ""))
    defects = [type(d).__name__ for d in m.defects]
    for p in m.walk():
        defects += [type(d).__name__ for d in p.defects]
    out["defects"] = defects
    out["attachments"] = []
    if m.is_multipart():
        for p in m.iter_attachments():
            out["attachments"].append({"filename": p.get_filename(),
                                       "bytes": p.get_payload(decode=True).decode("latin-1")})
    return out


for path in sys.argv[1:]:
    print(json.dumps(read(path), ensure_ascii=True))
