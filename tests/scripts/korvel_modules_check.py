#!/usr/bin/env python3
"""korvel_modules_check.py HOST: one end-to-end run of the korvel script
modules in the velorn host under LANG=ru_RU.UTF-8. Python writes the
localization CSV files (csv module) and the expected output; the host runs a
script that loads them and prints localized texts (from a file, then from a
DataBlock settings block with a full table whose other languages are kept
packed), runs timers out in the
host loop, writes through korvel.fs onto a full tmpfs (the old file must
stay), converts times (the host runs once per time zone) and starts a
program through korvel.shell that records its arguments. Any difference
fails the check."""
import calendar
import csv
import json
import os
import subprocess
import sys
import tempfile
import time

ROWS = [
    ("greet", "Hello, {name}!", "Привет, {name}!"),
    ("files", "{n} {n=file/files}", "{n} {n=файл/файла/файлов}"),
    ("quoted", 'say "hi"; twice', 'скажи "привет"; дважды'),
    ("multiline", "one\ntwo", "один\nдва"),
]
# The full table: more rows than one packed block holds, every fifth
# without German.
FULL_LANGS = ["English", "German", "French", "Russian"]
FULL_ROWS = [("row%d" % i, "en %d" % i, "" if i % 5 == 0 else 'de "%d"; ü\n%d' % (i, i), "fr %d é" % i, "ру %d" % i)
             for i in range(1200)]
FULL_KEYS = ["row0", "row1", "row511", "row512", "row513", "row1024", "row1199", "row77", "absent"]
ZONES = ["Europe/Berlin", "America/New_York"]
TIMES = [0, 1616893200, 1635645600, 2147483648]

SCRIPT = r"""
let { loc, getCurrentLanguage, loadLocalizationFromFile, initLocalization, getLocTextForLang } = require("korvel.localize")
let DataBlock = require("DataBlock")
let { setTimeout, setInterval, clearTimer } = require("korvel.workcycle")
let fs = require("korvel.fs")
let t = require("korvel.time")
let { shell_execute } = require("korvel.shell")
let { argv, kvs_get_settings } = require("korvel.system")
let dir = argv[1]

println("language", getCurrentLanguage())
loadLocalizationFromFile($"{dir}/texts.csv", getCurrentLanguage())
println(loc("greet", { name = "Аня" }))
println(loc("files", { n = 5 }))
println(loc("quoted"))
println(loc("multiline"))
println(loc("absent", { b = 2, a = 1 }))

let settings = DataBlock()
settings.addNewBlock("locTable").addStr("file", $"{dir}/texts.csv")
settings.addNewBlock("locTableFull").addStr("file", $"{dir}/full.csv")
let langs = settings.addNewBlock("text_translation")
foreach (lang in [FULL_LANGS])
  langs.addStr("lang", lang)
settings.addNewBlock("full_translation").addStr("lang", "Russian")
initLocalization(settings)
println("blk", loc("greet", { name = "Аня" }), kvs_get_settings().getStr("language", getCurrentLanguage()))
foreach (key in [FULL_KEYS])
  println(key, getLocTextForLang(key, "German"), getLocTextForLang(key, "French"), getLocTextForLang(key, "Russian"))

foreach (ts in [TIMES])
  println(t.format_unixtime("%Y-%m-%d %H:%M:%S %Z", ts), t.unixtime_to_local_timetbl(ts).hour,
    t.local_timetbl_to_unixtime(t.unixtime_to_local_timetbl(ts)) == ts)

let full = argv.len() > 2 ? argv[2] : null
if (full != null) {
  try fs.write_text_to_file($"{full}/keep.txt", "x".join(array(20000, "y"))) catch (e) println("write failed")
  println(fs.read_text_from_file($"{full}/keep.txt"))
}

shell_execute({ file = $"{dir}/record.sh", params = "one \"two words\" $HOME" })
local waited = 0
local timerRan = false
setTimeout(0.01, function() { println("timer ran"); timerRan = true })
setInterval(0.01, function() {
  waited++
  if (timerRan && (fs.file_exists($"{dir}/argv.txt") || waited > 500)) {
    clearTimer("poll")
    println("argv", fs.read_text_from_file($"{dir}/argv.txt"))
  }
}, "poll")
"""


def localized(texts, key, params, lang_index):
    """What loc gives without a plural rule: parameters replaced, plural
    pieces take their last form."""
    text = next((r[lang_index] for r in texts if r[0] == key), None)
    if text is None:
        return key + "".join((": " if i == 0 else ", ") + "%s=%s" % kv for i, kv in enumerate(sorted(params.items())))
    for name, value in params.items():
        text = text.replace("{%s}" % name, str(value))
    for name in params:
        start = text.find("{%s=" % name)
        if start >= 0:
            end = text.find("}", start)
            text = text.replace(text[start:end + 1], text[start + len(name) + 2:end].split("/")[-1])
    return text


def expected(dirname, full, zone):
    os.environ["TZ"] = zone
    time.tzset()
    out = ["language Russian"]
    out.append(localized(ROWS, "greet", {"name": "Аня"}, 2))
    out.append(localized(ROWS, "files", {"n": 5}, 2))
    out.append(localized(ROWS, "quoted", {}, 2))
    out.append(localized(ROWS, "multiline", {}, 2))
    out.append(localized(ROWS, "absent", {"b": 2, "a": 1}, 2))
    out.append("blk " + localized(ROWS, "greet", {"name": "Аня"}, 2) + " Russian")
    rows = {r[0]: r for r in FULL_ROWS}
    for key in FULL_KEYS:
        texts = [rows[key][FULL_LANGS.index(lang) + 1] if key in rows else key for lang in ("German", "French", "Russian")]
        out.append(" ".join([key] + texts))
    for ts in TIMES:
        lt = time.localtime(ts)
        out.append("%s %d true" % (time.strftime("%Y-%m-%d %H:%M:%S %Z", lt), lt.tm_hour))
    if full:
        out += ["write failed", "precious"]
    out.append("timer ran")
    out.append("argv [one][two words][$HOME]")
    return "\n".join(out) + "\n"


def full_tmpfs(root):
    """A 64 KiB tmpfs holding keep.txt ("precious") and a filler that uses
    the rest; None where mounting is not allowed."""
    mnt = os.path.join(root, "full")
    os.mkdir(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt], capture_output=True).returncode:
        return None
    with open(os.path.join(mnt, "keep.txt"), "w") as f:
        f.write("precious")
    try:
        with open(os.path.join(mnt, "filler"), "wb") as f:
            f.write(b"\0" * (1 << 20))
    except OSError:
        pass
    return mnt


def main():
    host = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "texts.csv"), "w", newline="", encoding="utf-8-sig") as f:
            w = csv.writer(f, delimiter=";", lineterminator="\r\n")
            w.writerow(["<ID|readonly|noverify>", "<English>", "<Russian>"])
            w.writerows(ROWS)
        with open(os.path.join(root, "full.csv"), "w", newline="", encoding="utf-8-sig") as f:
            w = csv.writer(f, delimiter=";", lineterminator="\r\n")
            w.writerow(["<ID|readonly|noverify>"] + ["<%s>" % lang for lang in FULL_LANGS])
            w.writerows(FULL_ROWS)
        record = os.path.join(root, "record.sh")
        with open(record, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%%s]' \"$a\"; done > '%s/argv.tmp'\n"
                    "mv '%s/argv.tmp' '%s/argv.txt'\n" % (root, root, root))
        os.chmod(record, 0o755)
        with open(os.path.join(root, "check.nut"), "w") as f:
            f.write(SCRIPT.replace("[TIMES]", "[" + ", ".join(map(str, TIMES)) + "]")
                    .replace("[FULL_LANGS]", json.dumps(FULL_LANGS)).replace("[FULL_KEYS]", json.dumps(FULL_KEYS)))
        mnt = full_tmpfs(root)
        try:
            for zone in ZONES:
                if os.path.exists(os.path.join(root, "argv.txt")):
                    os.remove(os.path.join(root, "argv.txt"))
                env = dict(os.environ, LANG="ru_RU.UTF-8", TZ=zone)
                for var in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
                    env.pop(var, None)
                args = [host, os.path.join(root, "check.nut"), root] + ([mnt] if mnt else [])
                run = subprocess.run(args, capture_output=True, env=env, timeout=60)
                got = run.stdout.decode("utf-8", "replace")
                want = expected(root, mnt, zone)
                if run.returncode != 0 or got != want:
                    failures += 1
                    print("%s: status %d\n--- expected\n%s--- got\n%s--- stderr\n%s" % (
                        zone, run.returncode, want, got, run.stderr.decode("utf-8", "replace")))
        finally:
            if mnt:
                subprocess.run(["umount", "-l", mnt])
        if not mnt:
            print("note: no tmpfs could be mounted; the full-disk write was not checked")
    print("korvel modules check: %s" % ("ok" if not failures else "%d failures" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
