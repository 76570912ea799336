// Checks the system modules against the references system_modules_check.py
// writes into check_data.nut beside this script; prints one FAIL line per
// difference and "all checks passed" when there is none.
let data = require("check_data.nut")
let regexp2 = require("regexp2")
let utf8 = require("utf8")
let hash = require("hash")
let base64 = require("base64")
let registry = require("win.registry")
let platform = require("platform")
let ovp = require("ovpfile_parse")
let debug = require("korvel.debug")
let profiler = require("korvel.profiler")
let { blob } = require("iostream")

local failures = 0
function check(what, got, expected) {
  if (got != expected) {
    println($"FAIL: {what}: got '{got}', expected '{expected}'")
    failures++
  }
}
function checkList(what, got, expected) {
  check($"{what} count", got.len(), expected.len())
  foreach (i, e in expected)
    if (i < got.len())
      check($"{what}[{i}]", got[i], e)
}

foreach (c in data.regexp) {
  let r = regexp2(c.pattern)
  check($"match {c.pattern}", r.match(c.subject), c.search)
  check($"fullmatch {c.pattern}", r.fullmatch(c.subject), c.full)
  check($"replace {c.pattern}", r.replace(c.rewrite, c.subject), c.sub)
  checkList($"multiExtract {c.pattern}", r.multiExtract(c.rewrite, c.subject), c.extract)
}
foreach (c in data.grep)
  checkList($"pcregrep {c.pattern}", regexp2(c.pattern).multiExtract(@"\0", c.subject), c.extract)

foreach (c in data.prefixes)
  check("utf8 kept prefix", utf8(c.bytes).str(), c.kept)
foreach (c in data.texts) {
  let u = utf8(c.text)
  check($"charCount {c.text}", u.charCount(), c.count)
  check($"slice {c.text}", u.slice(1, -1), c.slice)
  check($"indexof {c.text}", u.indexof("b", 1), c.index)
}
foreach (c in data.chars)
  check($"intToChar {c.code}", utf8.intToChar(c.code), c.bytes)

foreach (f in data.files)
  check($"file_sha256 {f.name}", hash.file_sha256(f.name), f.sha256)

foreach (c in data.base64) {
  let b = blob()
  foreach (ch in c.data)
    b.writen(ch, 'b')
  check("encodeString", base64.encodeString(c.data), c.std)
  check("encodeBlob", base64.encodeBlob(b), c.std)
  check("encodeUrlString", base64.encodeUrlString(c.data), c.url)
  check("decodeString", base64.decodeString(c.std), c.data)
  check("decodeUrlString", base64.decodeUrlString(c.url), c.data)
  check("decodeBlob", base64.decodeBlob(c.std).as_string(), c.data)
}

check("setRegString", registry.setRegString(registry.HKEY_CURRENT_USER, @"Software\Korvel\Check", "token", data.token), true)

check("get_locale_lang", platform.get_locale_lang(), "de")
check("get_locale_country", platform.get_locale_country(), "DE")
check("get_platform_string_id", platform.get_platform_string_id(), "linux64")
check("get_host_platform", platform.get_host_platform(), "linux")

let t = data.torrent
check("torrent name", ovp.getStr(t.file, "info/name"), t.name)
check("torrent comment", ovp.getStr(t.file, "comment"), t.comment)
check("torrent creator", ovp.getStr(t.file, "created by"), t.createdBy)
check("torrent piece size", ovp.getInt(t.file, "info/piece length") / 1024, t.pieceKiB)
check("torrent private", ovp.getInt(t.file, "info/private") == 1, t.private)

debug.logerr("system modules check logerr line")

// The profile covers calls the host or a native makes after start.
function profiled_work(n) {
  local s = 0
  for (local i = 0; i < n * 100; i++)
    s += i
  return s
}
let sizes = [1, 2, 3, 4, 5]
profiler.start()
sizes.map(@(n) profiled_work(n))
profiler.stop_and_save_to_file("profile.csv")

if (failures > 0)
  throw $"{failures} checks failed"
println("all checks passed")
