#!/usr/bin/env python3
"""Stands in for the desktop's opener in the session tests: appends the page
it is asked to open to $OV_FAKE_BROWSER_LOG and, when $OV_FAKE_BROWSER_LOGIN
names a user, logs that user in at the stand-in's portal ($OV_FAKE_BROWSER_CONTROL)
for the page's gsid, as the user would in a real browser."""
import json
import os
import sys
import urllib.parse
import urllib.request

page = sys.argv[1] if len(sys.argv) > 1 else ""
with open(os.environ["OV_FAKE_BROWSER_LOG"], "a") as log:
    log.write(f"{len(sys.argv) - 1} {page}\n")
login = os.environ.get("OV_FAKE_BROWSER_LOGIN")
if login:
    gsid = urllib.parse.parse_qs(urllib.parse.urlsplit(page).query).get("gsid", [""])[0]
    body = json.dumps({"gsid": gsid, "login": login}).encode()
    urllib.request.urlopen(urllib.request.Request(os.environ["OV_FAKE_BROWSER_CONTROL"], data=body), timeout=10)
