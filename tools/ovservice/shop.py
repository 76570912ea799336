"""The shop endpoints of the stand-in: item descriptions from
data/shop.json, purchase counts and purchases per user (a purchase adds one),
store purchases, tags, and the Tencent gold purchase and payment
configuration. Requests carry a token the account endpoints issued; the
answer modes are the account ones and noitem (NOITEM)."""
import json
import os
import secrets
import threading

import account

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "shop.json")


class Shop:
    def __init__(self):
        with open(DATA) as f:
            self.data = json.load(f)
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.counts = {login: dict(items) for login, items in self.data["purchases"].items()}
            self.tags = {}


SHOP = Shop()


def indexed(request, base):
    values = []
    while request.first(f"{base}[{len(values)}]"):
        values.append(request.first(f"{base}[{len(values)}]"))
    return values


def make_endpoints(Reply):
    def reply(answer):
        return Reply(body=json.dumps(answer).encode(), content_type="application/json")

    def checked(request, need_login=True):
        """(forced reply or None, login or None)."""
        mode = request.fault_mode
        if mode == "noitem":
            return reply({"status": "NOITEM"}), None
        forced = account.moded(mode)
        if forced:
            return reply(forced), None
        if mode == "nonjson":
            return Reply(body=b"<html>shop down</html>", content_type="text/html"), None
        login = account.ACCOUNTS.live_token(request.first("token"))
        if need_login and not login:
            return reply({"status": "LOGINERROR"}), None
        return None, login

    def item_info(request):
        forced, _ = checked(request, need_login=False)
        if forced:
            return forced
        guids = indexed(request, "guids") or [request.first("guid")]
        items = {g: SHOP.data["items"][g] for g in guids if g in SHOP.data["items"]}
        if not items:
            return reply({"status": "NOITEM"})
        return reply({"status": "OK", "items": items})

    def check_purchase(request):
        forced, login = checked(request)
        if forced:
            return forced
        guids = indexed(request, "guids") or [request.first("guid")]
        with SHOP.lock:
            owned = SHOP.counts.get(login, {})
            # The service answers in lower case, whatever the request said.
            return reply({"status": "OK", "items": {g.lower(): owned.get(g, 0) for g in guids}})

    def purchase(request):
        forced, login = checked(request)
        if forced:
            return forced
        guid = request.first("guid")
        if guid not in SHOP.data["items"]:
            return reply({"status": "NOITEM"})
        if not request.first("pay"):
            return reply({"status": "BADPAYMENT"})
        with SHOP.lock:
            owned = SHOP.counts.setdefault(login, {})
            owned[guid] = owned.get(guid, 0) + 1
        return reply({"status": "OK"})

    def tag(request):
        forced, login = checked(request)
        if forced:
            return forced
        with SHOP.lock:
            tags = SHOP.tags.setdefault(login, set(account.ACCOUNTS.users[login]["tags"].split(",")) - {""})
            tags.update(indexed(request, "tags"))
            return reply({"status": "OK", "tags": ",".join(sorted(tags))})

    def store_purchase(request):
        forced, _ = checked(request)
        if forced:
            return forced
        try:
            json.loads(request.first("purch"))
        except ValueError:
            return reply({"status": "BADPAYMENT"})
        return reply({"status": "OK", "added": 1})

    def apple_purchase(request):
        forced, _ = checked(request)
        if forced:
            return forced
        if not request.first("purch"):
            return reply({"status": "BADPAYMENT"})
        return reply({"status": "OK", "apple_transaction_id": "ap" + secrets.token_hex(6), "added": 1})

    def gold(request):
        forced, _ = checked(request)
        if forced:
            return forced
        return reply({"status": "OK" if request.first("gold").isdigit() else "ERROR"})

    def payment_conf(request):
        forced, _ = checked(request, need_login=False)
        if forced:
            return forced
        return reply({"status": "OK", "itc_tallies": SHOP.data["itc_tallies"]})

    return {
        "/item_info.php": item_info,
        "/check_purchase.php": check_purchase,
        "/item_purchase.php": purchase,
        "/tag.php": tag,
        "/google_purchase.php": store_purchase,
        "/huawei_purchase.php": store_purchase,
        "/apple_purchase.php": apple_purchase,
        "/purchase_gold.php": gold,
        "/payment_conf.php": payment_conf,
    }
