#!/usr/bin/env python3
"""Reads one message file with Python's MIME parser and prints what a mail reader shows, as JSON:
headers (decoded), the text of the body, and each attachment (file name, type, bytes in base64)."""
import base64
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

out = {
    "from": str(msg["From"]),
    "to": str(msg["To"]),
    "subject": str(msg["Subject"]),
    "date": str(msg["Date"]),
    "messageId": str(msg["Message-ID"]),
    "contentType": msg.get_content_type(),
    "defects": [repr(d) for d in msg.defects],
    "body": None,
    "bodyType": None,
    "attachments": [],
}
for part in msg.iter_parts() if msg.is_multipart() else [msg]:
    out["defects"] += [repr(d) for d in part.defects]
    if part.get_content_disposition() == "attachment":
        data = part.get_payload(decode=True)
        out["attachments"].append({
            "fileName": part.get_filename(),
            "contentType": part.get_content_type(),
            "data": base64.b64encode(data).decode("ascii"),
        })
    elif out["body"] is None:
        out["bodyType"] = part.get_content_type() + "; charset=" + str(part.get_content_charset())
        out["body"] = part.get_content()
print(json.dumps(out))
