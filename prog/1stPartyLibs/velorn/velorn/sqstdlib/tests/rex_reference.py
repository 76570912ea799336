"""Reference results of Python's re for the regex engine's differential test.

Prints one line per case: pattern, subject (both hex), start offset, then
the search result from that offset ("none" or every group as begin:end,
"-" for a group that took no part) and the whole-subject match result
("match" or "nomatch"). The patterns are written in the engine's syntax;
translate() gives the same pattern in re's syntax (the shorthands re lacks
become classes, '$' becomes the end of the subject).

With --cases it prints only the table (pattern and subject, both hex), for
the comparison against libpcre, which the test runs itself.
"""
import re
import sys

SHORTHANDS = {
    "a": "A-Za-z", "l": "a-z", "u": "A-Z", "x": "0-9A-Fa-f",
    "p": r"!-/:-@\[-`{-~", "c": r"\x00-\x1f\x7f",
    "d": "0-9", "s": r"\t-\r ", "w": "0-9A-Za-z_",
}


def translate(pattern):
    out, i, in_class = [], 0, False
    while i < len(pattern):
        c = pattern[i]
        if c == "\\":
            e = pattern[i + 1]
            i += 2
            low = e.lower()
            if low in SHORTHANDS and e not in "bB":
                body = SHORTHANDS[low]
                if in_class:
                    assert e == low, "negated shorthand inside a class"
                    out.append(body)
                else:
                    out.append(("[" if e == low else "[^") + body + "]")
            else:
                out.append("\\" + e)
            continue
        if in_class:
            in_class = c != "]"
        elif c == "[":
            in_class = True
            out.append(c)
            i += 1
            if pattern[i] == "^":
                out.append("^")
                i += 1
            if pattern[i] == "]":
                out.append("\\]")
                i += 1
            continue
        elif c == "$":
            c = r"\Z"
        out.append(c)
        i += 1
    return "".join(out)


# Each pattern with the subjects it runs on; every subject is searched from
# offset 0 and from offset 1.
CASES = [
    ("a+", ["xaay", "", "bbb"]),
    ("abc", ["xxabcab", "ab", "abc"]),
    ("key=(\\d+)", ["a key=12 key=", "key=", "kkey=7"]),
    ("(a)|(b)", ["b", "a", "cab"]),
    ("(a|ab)(c|bcd)(d*)", ["abcd", "abcdd", "acd"]),
    ("(a|b)*c", ["abac", "c", "ab"]),
    ("(ab|a)(bc)*", ["abc", "abcbc"]),
    ("(a|ab)(bc)+", ["abc", "abbcbc"]),
    ("((a)|(b))+", ["ab", "ba", "abba"]),
    ("(a*)+b", ["aab", "b"]),
    ("(a|aa)*c", ["aaac", "aaaa", "c"]),
    ("(?:a{2,3}){2}", ["aaaaa", "aaa", "aaaaaaa"]),
    ("a{2}", ["aaa", "a"]),
    ("a{2,}", ["aaaa", "a"]),
    ("a{0,2}b", ["aaab", "b"]),
    ("(?:(a)|b)+", ["ab", "ba", "bab"]),
    ("(a)*", ["aaa", "", "b"]),
    ("\\bfoo\\b", ["a foo.", "afoo", "foo", "foobar foo"]),
    ("\\Bo\\B", ["foo", "o"]),
    ("^b", ["ab", "b", "ba"]),
    ("^a|b$", ["xab", "ax", "b"]),
    ("a$", ["aba", "ab"]),
    ("[-a]+", ["x-a-", "b"]),
    ("[^a-c]+", ["abcdef", "abc"]),
    ("[\\]x]+", ["a]x]"]),
    ("[a-z0-9_]+@[a-z]+\\.[a-z]{2,4}", ["mail bob_1@example.com now", "a@b.c"]),
    ("\\d+\\.\\d+", ["v 12.5 and 3.14", "1."]),
    ("\\w+\\s+\\w+", ["  hello   world  ", "one"]),
    ("\\D\\S\\W", ["1a !", "a b."]),
    ("[\\d\\s]+", ["ab 12 3x"]),
    ("\\a+\\l\\u", ["123abcDe"]),
    ("\\x+", ["zz0fAg"]),
    ("\\p+", ["ab!?-x"]),
    ("\\.", ["a.", "ab"]),
    ("a.c", ["abc", "a\nc", "ac"]),
    ("(x(y)?)+", ["xy", "xyxy"]),
    ("(a|b|c)+d", ["abcabcd", "abcabc"]),
    ("(?:ab|cd)+$", ["abcdab", "abcda"]),
    ("([a-z]+)=(\\d+)", ["key=42 other=7", "=3"]),
    ("(\\d+)-(\\d+)-(\\d+)", ["2024-01-15T10", "1-2"]),
    ("((a|b)c)*d", ["acbcd", "acbd"]),
    ("(a+|b+)*c", ["aabbc", "aabb"]),
    ("(a|ab|abc)d", ["abcd", "abd"]),
    ("x*", ["", "xx"]),
    ("(?:x|y)*z", ["xyxz", "z", "xyx"]),
    ("[a\\-z]+", ["a-z-b"]),
    ("\\t\\n\\r", ["a\t\n\rb"]),
    ("(\\w+)\\s*:\\s*(\\w+)?", ["name : value", "name:"]),
    ("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", ["abcdefghijk"]),
]

# Where the engine's documented behaviour differs from re's, the case is
# left out of the comparison rather than bent: an optional group repeated
# zero times in the last iteration of a repeat is unset here, re keeps the
# value of an earlier iteration.
DIVERGING = {("(x(y)?)+", "xyxy")}


def print_cases():
    for pattern, subjects in CASES:
        for subject in subjects:
            if (pattern, subject) not in DIVERGING:
                print(pattern.encode("latin-1").hex(), subject.encode("latin-1").hex(), sep="\t")
    return 0


def main():
    if sys.argv[1:] == ["--cases"]:
        return print_cases()
    for pattern, subjects in CASES:
        compiled = re.compile(translate(pattern).encode("latin-1"), re.DOTALL)
        for subject in subjects:
            if (pattern, subject) in DIVERGING:
                continue
            data = subject.encode("latin-1")
            for start in (0, 1):
                if start > len(data):
                    continue
                # Sliced, so that '^' and '\b' see the offset as the start.
                m = compiled.search(data[start:])
                found = "none"
                if m:
                    found = " ".join(
                        "-" if b < 0 else "%d:%d" % (b + start, e + start)
                        for b, e in (m.span(i) for i in range(compiled.groups + 1)))
                whole = "match" if compiled.fullmatch(data) else "nomatch"
                print(pattern.encode("latin-1").hex(), data.hex(), start, whole, found, sep="\t")
    return 0


if __name__ == "__main__":
    sys.exit(main())
