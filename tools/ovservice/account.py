"""The account service's login and token endpoints of the stand-in.

Users come from data/accounts.json beside this file. Tokens are issued with
a lifetime on the stand-in's own clock, which /control/clock moves forward;
a password login of a user with a two-step code answers 2STEP with a request
that the two-step login completes. Every login answer sets a cookie.

Checks made on every login request: the user agent starts with "ovmira2 lib"
and the X-Client-Id header equals the "client" (or "declient") field; a
request that fails them is answered FORBIDDEN.

Answer modes (the stand-in's fault modes, taken per request):
  loginerror   LOGINERROR with a "msg"
  frozen       FROZEN without the bruteforce text
  bruteforce   FROZEN with "Account bruteforce" inside its "error"
  2step        2STEP for any user
  2steperror   2STEPERROR
  psnrestricted  OK with "psnrestricted" among the tags
  expired      EXPIRED
  restricted   PSN_RESTRICTED
  nonjson      an HTML page
  nostatus     a JSON answer without "status"
  lowerstatus  "status": "ok"
  truncjson    JSON cut off inside a string
"""
import email.parser
import email.policy
import hashlib
import json
import os
import secrets
import threading
import time

MODES = {"restricted", "loginerror", "frozen", "bruteforce", "2step", "2steperror", "psnrestricted", "expired", "nonjson",
         "nostatus", "lowerstatus", "truncjson"}

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "accounts.json")


class Accounts:
    def __init__(self):
        with open(DATA) as f:
            data = json.load(f)
        self.lock = threading.Lock()
        self.lifetime = int(data["token_lifetime"])
        self.platform_user = data["platform_user"]
        self.firebase_key = data["firebase_key"]
        self.guest_key = data["guest_key"]
        self.refused_guest_id = data["refused_guest_id"]
        self.steam_ticket = bytes.fromhex(data["steam_ticket"])
        self.qq_sign = bytes.fromhex(data["qq_sign"])
        self.users = {u["login"]: u for u in data["users"]}
        self.reset()

    def reset(self):
        with self.lock:
            self.offset = 0.0
            self.retry_delay = 0
            self.tokens = {}      # token -> (login, expiry on the stand-in clock)
            self.two_step = {}    # request id -> login
            self.jwts = {}        # jwt -> login
            self.stokens = {}     # stoken or short token -> login
            self.gsids = {}       # gsid -> login once the browser completed it, else None

    def now(self):
        return time.time() + self.offset

    def advance(self, seconds):
        with self.lock:
            self.offset += float(seconds)

    def issue(self, login):
        token = "tok" + secrets.token_hex(12)
        with self.lock:
            self.tokens[token] = (login, self.now() + self.lifetime)
        return token

    def issue_jwt(self, login):
        jwt = "eyJ" + secrets.token_hex(16)
        with self.lock:
            self.jwts[jwt] = login
        return jwt

    def issue_stoken(self, login):
        stoken = "st" + secrets.token_hex(10)
        with self.lock:
            self.stokens[stoken] = login
        return stoken

    def live_token(self, token):
        """The login of a known token that has not expired, else None."""
        login, expired = self.token_owner(token)
        return None if expired else login

    def token_owner(self, token):
        """(login, expired) or (None, False) for an unknown token."""
        with self.lock:
            entry = self.tokens.get(token)
            if not entry:
                return None, False
            return entry[0], entry[1] <= self.now()


ACCOUNTS = Accounts()


def login_answer(user, mode):
    token = ACCOUNTS.issue(user["login"])
    tags = user["tags"]
    if mode == "psnrestricted":
        tags = ",".join(t for t in [tags, "psnrestricted"] if t)
    answer = {"status": "OK", "login": user["login"], "nick": user["nick"], "user_id": user["user_id"],
              "token": token, "jwt": ACCOUNTS.issue_jwt(user["login"]), "tags": tags, "lang": user["lang"],
              "country": user["country"], "token_exp": ACCOUNTS.lifetime, "nickorig": user["nickorig"],
              "nicksfx": user["nicksfx"], "meta": user["meta"]}
    if "fcm" in user:
        answer["fcm"] = user["fcm"]
    return answer


def moded(mode):
    """The answer a mode forces, or None."""
    return {
        "loginerror": {"status": "LOGINERROR", "msg": "Wrong login or password"},
        "frozen": {"status": "FROZEN", "error": "Account frozen by support"},
        "bruteforce": {"status": "FROZEN", "error": "Login blocked: Account bruteforce protection, try later"},
        "2steperror": {"status": "2STEPERROR"},
        "expired": {"status": "EXPIRED"},
        "restricted": {"status": "PSN_RESTRICTED"},
        "nostatus": {"login": "nobody"},
        "lowerstatus": {"status": "ok"},
    }.get(mode)


# Platform logins: path -> (where the identity is, answer members of the
# channel). An identity "refused" is unknown to the service; any other logs
# the platform user in.
PLATFORM = {
    "/login_psn.php": ("code", {"psn_plus": True}),
    "/login_steam.php": ("part:code", {}),
    "/login_dmm.php": ("dmm_token", {}),
    "/login_live.php": ("header:Authorization", {"game_pass": True}),
    "/login_nintendo.php": ("header:Authorization", {"eshop_error": 3, "eshop_msg": "eShop is closed"}),
    "/login_epic.php": ("epic_token", {}),
    "/login_apple.php": ("id_token", {}),
    "/login_googleplay.php": ("code", {}),
    "/login_firebase.php": ("firebase_id", {}),
    "/login_guest.php": ("guest_id", {}),
    "/login_facebook.php": ("fb_token", {}),
    "/login_samsung.php": ("samsung_token", {}),
    "/login_external.php": ("header:Authorization", {}),
    "/login_huawei.php": ("hw_token", {}),
    "/login_nvidia.php": ("nvidia_token", {}),
    "/login_vk.php": ("vk_token", {}),
    "/login_wegame.php": ("ticket", {}),
}


def sha1(text):
    return hashlib.sha1(text.encode()).hexdigest()


def multipart(request):
    content_type = request.headers.get("Content-Type", "")
    if not content_type.startswith("multipart/"):
        return {}
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + request.body)
    return {part.get_param("name", header="content-disposition"): part.get_payload(decode=True) or b""
            for part in message.iter_parts()}


def platform_identity(request, where):
    """The identity a platform login presents, or None when its checks fail."""
    if where.startswith("header:"):
        return request.headers.get(where[len("header:"):], "")
    if where.startswith("part:"):
        parts = multipart(request)
        ticket = parts.get(where[len("part:"):], b"")
        return "steam" if ticket == ACCOUNTS.steam_ticket else None
    value = request.first(where)
    if request.path_only == "/login_firebase.php" and request.first("sign") != sha1(ACCOUNTS.firebase_key + value):
        return None
    if request.path_only == "/login_guest.php" and (len(value) != 40 or
                                                    request.first("sign") != sha1(ACCOUNTS.guest_key + value)):
        return None
    # Guest ids arrive hashed: the refused one is known by its digest.
    return "refused" if value == ACCOUNTS.refused_guest_id else value


def client_checked(request):
    agent = request.headers.get("User-Agent", "")
    client = request.first("client") or request.first("declient")
    return agent.startswith("ovmira2 lib") and client and request.headers.get("X-Client-Id") == client


def make_endpoints(Reply):
    def json_reply(answer, cookie=False):
        # The cookie's value follows from the token, so a test knows it.
        headers = [("Set-Cookie", "ovsid=ck" + answer["token"][::-1][:16] + "; Secure; HttpOnly")] if cookie else []
        return Reply(body=json.dumps(answer).encode(), content_type="application/json", headers=headers)

    def raw(mode):
        if mode == "nonjson":
            return Reply(body=b"<html><body>Service unavailable</body></html>\n", content_type="text/html")
        if mode == "truncjson":
            return Reply(body=b'{"status": "OK", "token": "tok12', content_type="application/json")
        forced = moded(mode)
        return json_reply(forced) if forced else None

    def partner_answer(mode, identity, extra):
        if not identity or identity.endswith("refused"):
            return json_reply({"status": "LOGINERROR", "msg": "Unknown identity"})
        answer = login_answer(ACCOUNTS.users[ACCOUNTS.platform_user], mode)
        answer.update(extra)
        return json_reply(answer, cookie=True)

    def platform_login(request):
        mode = request.fault_mode
        forced = raw(mode)
        if forced:
            if request.path_only == "/login_wegame.php" and mode == "loginerror":
                forced = json_reply({"status": "LOGINERROR", "msg": "WeGame ticket expired"})
            return forced
        where, extra = PLATFORM[request.path_only]
        return partner_answer(mode, platform_identity(request, where), extra)

    def password_login(request):
        mode = request.fault_mode
        forced = raw(mode)
        if forced:
            return forced
        if request.first("kz_token"):
            return partner_answer(mode, request.first("kz_token"), {"fcm": 1})
        parts = multipart(request)
        if "qq_id" in parts:
            # The Tencent server: the QQ user with the sign of its proxy.
            known = parts["qq_id"] == b"123456" and parts.get("qq_sign") == ACCOUNTS.qq_sign
            return partner_answer(mode, "qq" if known else "refused", {})
        if not client_checked(request):
            return json_reply({"status": "FORBIDDEN"})
        user = ACCOUNTS.users.get(request.first("login"))
        if not user or request.first("password") != user["password"]:
            return json_reply({"status": "LOGINERROR", "msg": "Wrong login or password"})
        code = request.first("2step")
        if code:
            if code != user.get("two_step_code"):
                return json_reply({"status": "2STEPERROR"})
        elif mode == "2step" or user.get("two_step_code"):
            request_id = "req" + secrets.token_hex(6)
            with ACCOUNTS.lock:
                ACCOUNTS.two_step[request_id] = user["login"]
            return json_reply({"status": "2STEP", "userId": user["user_id"], "requestId": request_id,
                               "hasJnPass": bool(user.get("has_jn_pass")),
                               "hasTwoStepEmail": bool(user.get("has_two_step_email")),
                               "hasVTR": bool(user.get("has_vtr"))})
        return json_reply(login_answer(user, mode), cookie=True)

    def token_login(request):
        mode = request.fault_mode
        forced = raw(mode)
        if forced:
            return forced
        login, expired = ACCOUNTS.token_owner(request.first("token"))
        if not login:
            return json_reply({"status": "LOGINERROR"})
        if expired:
            return json_reply({"status": "EXPIRED"})
        return json_reply(login_answer(ACCOUNTS.users[login], mode), cookie=True)

    def stoken(request, member):
        forced = raw(request.fault_mode)
        if forced:
            return forced
        login = ACCOUNTS.live_token(request.first("token"))
        if not login:
            return json_reply({"status": "LOGINERROR"})
        return json_reply({"status": "OK", member: ACCOUNTS.issue_stoken(login)})

    def open_id(request):
        if request.fault_mode == "nonjson":
            return raw("nonjson")
        auth = request.headers.get("Authorization", "")
        with ACCOUNTS.lock:
            login = ACCOUNTS.jwts.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
        if not login:
            return json_reply({"error": "invalid_token"})
        return json_reply({"id_token": "oid" + secrets.token_hex(12), "token_type": "Bearer"})

    def refresh_jwt(request):
        forced = raw(request.fault_mode)
        if forced:
            return forced
        try:
            old = json.loads(request.body).get("jwt", "")
        except ValueError:
            return json_reply({"status": "ERROR"})
        with ACCOUNTS.lock:
            login = ACCOUNTS.jwts.pop(old, None)
        if not login:
            return json_reply({"status": "LOGINERROR"})
        return json_reply({"status": "OK", "jwt": ACCOUNTS.issue_jwt(login)})

    def two_step_code(request):
        if request.fault_mode == "nonjson":
            return raw("nonjson")
        with ACCOUNTS.lock:
            login = ACCOUNTS.two_step.get(request.first("requestId"))
        user = ACCOUNTS.users.get(login or "")
        if not user or user["user_id"] != request.first("userId"):
            return json_reply({"Error": "unknown request"})
        return json_reply({"Message": "A code was sent to " + login[0] + "***" + login[login.index("@"):]})

    def web_login_gsid(request):
        forced = raw(request.fault_mode)
        if forced:
            return forced
        gsid = "gs" + secrets.token_hex(10)
        with ACCOUNTS.lock:
            ACCOUNTS.gsids[gsid] = None
        return json_reply({"status": "OK", "gsid": gsid})

    def web_login_result(request):
        mode = request.fault_mode
        forced = raw(mode)
        if forced:
            return forced
        gsid = request.first("gsid")
        with ACCOUNTS.lock:
            known = gsid in ACCOUNTS.gsids
            login = ACCOUNTS.gsids.get(gsid)
        if not known:
            return json_reply({"status": "NOTFOUND"})
        if not login:
            return json_reply({"status": "RETRY", "delay": int(ACCOUNTS.retry_delay)})
        return json_reply(login_answer(ACCOUNTS.users[login], mode), cookie=True)

    def stoken_login(request):
        forced = raw(request.fault_mode)
        if forced:
            return forced
        with ACCOUNTS.lock:
            login = ACCOUNTS.stokens.pop(request.first("stoken"), None)
        if not login:
            return json_reply({"status": "LOGINERROR"})
        return json_reply(login_answer(ACCOUNTS.users[login], None), cookie=True)

    def steam_link(request):
        forced = raw(request.fault_mode)
        if forced:
            return forced
        parts = multipart(request)
        if not ACCOUNTS.live_token(parts.get("token", b"").decode()):
            return json_reply({"status": "LOGINERROR"})
        if parts.get("code") != ACCOUNTS.steam_ticket:
            return json_reply({"status": "WRONG"})
        return json_reply({"status": "OK", "token": "sl" + secrets.token_hex(8)})

    def xbox_link(request):
        forced = raw(request.fault_mode)
        if forced:
            return forced
        if not request.headers.get("Authorization") or request.first("login") not in ACCOUNTS.users:
            return json_reply({"status": "NOTFOUND"})
        return json_reply({"status": "OK"})

    endpoints = {path: platform_login for path in PLATFORM}
    endpoints["/steam_link.php"] = steam_link
    endpoints["/live_link.php"] = xbox_link
    endpoints.update({
        "/login.php": password_login,
        "/login_token.php": token_login,
        "/user_stoken.php": lambda r: stoken(r, "stoken"),
        "/en/sso/getShortToken": lambda r: stoken(r, "short_token"),
        "/proxy/oauth/exchange": open_id,
        "/api/permissions/refreshJwt": refresh_jwt,
        "/api/auth/requestTwoStep": two_step_code,
        "/proxy/api/gameSession/getGsid": web_login_gsid,
        "/proxy/api/gameSession/getGsidResult": web_login_result,
        "/login_stoken.php": stoken_login,
        "/sso/LoginByStoken": stoken_login,
    })
    return endpoints


def control(what, command):
    """Account control commands; False when `what` is not one."""
    if what == "clock":
        ACCOUNTS.advance(command.get("advance", 0))
        return True
    if what == "gsid":
        # The browser side of a web login: the user logged in as `login`.
        with ACCOUNTS.lock:
            if "login" in command:
                for gsid in ([command["gsid"]] if command.get("gsid") else list(ACCOUNTS.gsids)):
                    ACCOUNTS.gsids[gsid] = command["login"]
            if "delay" in command:
                ACCOUNTS.retry_delay = command["delay"]
        return True
    if what == "user":
        # An account made for one run (the demo's), its password chosen by
        # the run and never kept in a file of the repository.
        login, password = command.get("login"), command.get("password")
        if not login or not password:
            return False
        with ACCOUNTS.lock:
            ACCOUNTS.users[login] = {"login": login, "password": password, "user_id": str(command.get("user_id", 2001)),
                                     "nick": login.split("@")[0], "nickorig": login.split("@")[0], "nicksfx": "",
                                     "tags": "", "lang": "en", "country": "DE", "meta": {}}
        return True
    return False
