#!/usr/bin/env python3
"""Reference results for regexp2 from Python's re (ASCII classes, as PCRE
without Unicode properties) and from pcregrep -u -o.

Prints one line per case, every text in hexadecimal:
  re PATTERN SUBJECT REWRITE SEARCH FULL SUB EXTRACT_COUNT MATCH...
  grep PATTERN SUBJECT MATCH...
The extraction (EXTRACT_COUNT matches) is re's finditer cut where regexp2's
extraction stops: after an empty match it only continues with a non-empty
match at the same place, where finditer also tries further on."""
import re
import subprocess
import sys
import tempfile

# The syntax both engines share.
SHARED = [
    (r"a+", "baaad", r"<\0>"),
    (r"a+", "aaa", r"\0\0"),
    (r"(\w+)-(\w+)", "left-right and up-down", r"\2 and \1"),
    (r"(\d+)", "a1b22c333", r"[\1]"),
    (r"[a-c]+", "xxabcabxcc", r"\0"),
    (r"[^a-c ]+", "ab de fg cab", r"(\0)"),
    (r"a.*b", "a1b2b3", r"\0"),
    (r"a.*?b", "a1b2b3", r"\0"),
    (r"a{2,3}", "aaaaaaa", r"-"),
    (r"a{2,3}?", "aaaaaaa", r"-"),
    (r"(ab|cd)+", "abcdab ef cd", r"<\1>"),
    (r"cat|dog|bird", "hotdog catbird", r"\0!"),
    (r"^\w+", "first second", r"\0"),
    (r"\w+$", "first second", r"\0"),
    (r"\bis\b", "this is it, isn't it", r"IS"),
    (r"\Bis\B", "this is it, isn't it; crisis", r"_"),
    (r"\s+", "a  b\tc\n d", r" "),
    (r"(a)|(b)", "abc", r"[\1|\2]"),
    (r"(x)?y", "y xy", r"<\1>"),
    (r"ü+", "grüüße über", r"U"),
    (r".", "añ€😀", r"[\0]"),
    (r"[ä-ü]", "aäbü€", r"#"),
    (r"日本", "日本語と日本", r"\0\0"),
    (r"(\d+)-(\d+)-(\d+)-(\d+)-(\d+)-(\d+)-(\d+)", "1-2-3-4-5-6-7", r"\7\6\5\4\3\2\1"),
    (r"(?i)hello", "HeLLo world", r"\0"),
    (r"(?:ab)+c", "ababc abc", r"\0"),
    (r"a(?=b)", "ab ac ab", r"X"),
    (r"(?<!x)y", "xy yy", r"Z"),
    (r"x*", "abxc", r"-"),
    (r"", "abc", r"-"),
    (r"\d*", "a12b", r"<\0>"),
    # Empty matches found after the offset: each is reported once.
    (r"$", "abc", r"[\0]"),
    (r"a|$", "bab", r"[\0]"),
    (r"(?=c)", "abc", r"<\0>"),
    (r"x*$", "abx", r"<\0>"),
    (r"\d*$", "ab12", r"<\0>"),
    (r"(a*)b", "aab b", r"\1"),
    (r"\\", r"a\b\c", r"\\\\"),
    (r"(o)", "foo", r"\q\1\9\ "),
]

# PCRE-only syntax, checked against pcregrep -u -o.
PCRE_ONLY = [
    (r"(?>a+)b", "aaab ab b"),
    (r"a++b", "aab ab xb"),
    (r"\d+\K[a-z]+", "12ab 3c d4"),
    (r"\p{L}+", "añb 12 日本 ok"),
    (r"\p{Lu}\p{Ll}+", "Ärger and Élan here"),
    (r"\((?:[^()]++|(?R))*\)", "x (a(b)c) (d) ((e)"),
    (r"(?|(a)|(b))\1", "aa bb ab"),
    (r"\X", "e\u0301a"),
]


def rewrite(template, m):
    out = []
    i = 0
    while i < len(template):
        c = template[i]
        if c == "\\" and i + 1 < len(template):
            n = template[i + 1]
            if n.isdigit():
                if int(n) <= m.re.groups and m.group(int(n)) is not None:
                    out.append(m.group(int(n)))
                i += 2
                continue
            if n == "\\":
                out.append("\\")
                i += 2
                continue
        out.append(c)
        i += 1
    return "".join(out)


def extraction(r, subject):
    """The matches of regexp2's extraction: finditer's, up to the first one
    that neither follows a non-empty match nor starts where the empty match
    before it ended (finditer never gives the same empty match twice)."""
    out = []
    empty_at = None
    for m in r.finditer(subject):
        if empty_at is not None and m.start() != empty_at:
            break
        out.append(m)
        empty_at = m.end() if m.start() == m.end() else None
    return out


def hx(s):
    return s.encode("utf-8", "surrogatepass").hex() or "-"


def shared_line(pattern, subject, template):
    r = re.compile(pattern, re.ASCII)
    matches = extraction(r, subject)
    fields = [
        "re", hx(pattern), hx(subject), hx(template),
        str(int(bool(r.search(subject)))), str(int(bool(r.fullmatch(subject)))),
        hx(r.sub(lambda m: rewrite(template, m), subject)), str(len(matches)),
    ] + [hx(rewrite(template, m)) for m in matches]
    return " ".join(fields)


def grep_line(pattern, subject):
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt") as f:
        f.write(subject + "\n")
        f.flush()
        p = subprocess.run(["pcregrep", "-u", "-o", pattern, f.name], capture_output=True)
    if p.returncode not in (0, 1):
        sys.exit("pcregrep failed on %r: %s" % (pattern, p.stderr.decode()))
    found = p.stdout.decode("utf-8").splitlines()
    return " ".join(["grep", hx(pattern), hx(subject)] + [hx(s) for s in found])


def main():
    for case in SHARED:
        print(shared_line(*case))
    for case in PCRE_ONLY:
        print(grep_line(*case))


if __name__ == "__main__":
    main()
