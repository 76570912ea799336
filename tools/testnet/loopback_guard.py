#!/usr/bin/env python3
"""Runs a command under strace and fails when any process of it sends to, or
connects to, an address outside the loopback (127.0.0.0/8 and ::1).

    loopback_guard.py COMMAND [ARG...]

Every process of the command is followed (`strace -f`); the calls looked at
are connect, sendto, sendmsg and sendmmsg, the ways a datagram or a
connection leaves a socket. Local sockets (Unix, netlink) are not network
addresses and are not counted. The command must pass too, and it must have
reached the loopback at least once, so a trace that caught nothing (strace's
format changed, say) cannot pass.

Exit status: 0 when all holds; 1 when an address outside the loopback was
used, the command failed or nothing was seen; 77 (CTest's skip code) when
strace is missing outside CI.
"""
import ipaddress
import os
import re
import shutil
import subprocess
import sys
import tempfile

CALLS = "connect,sendto,sendmsg,sendmmsg"
# strace's renderings of IPv4 and IPv6 socket addresses.
IPV4 = re.compile(r'inet_addr\("([^"]+)"\)')
IPV6 = re.compile(r'inet_pton\(AF_INET6, "([^"]+)"')


def on_loopback(text):
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        return False
    if isinstance(address, ipaddress.IPv6Address) and address.ipv4_mapped:
        address = address.ipv4_mapped
    return address.is_loopback


def addresses(line):
    return IPV4.findall(line) + IPV6.findall(line)


def main():
    command = sys.argv[1:]
    if command[:1] == ["--"]:
        command = command[1:]
    if not command:
        sys.exit(__doc__)
    strace = shutil.which("strace")
    if not strace:
        if os.environ.get("CI") == "true":
            print("FAIL: strace is not installed (scripts/setup.sh installs it)")
            return 1
        print("SKIP: strace is not installed")
        return 77
    with tempfile.TemporaryDirectory(prefix="kv-loopback-guard-") as work:
        trace = os.path.join(work, "trace.txt")
        # Only the traced calls stop the processes (seccomp-bpf); signals
        # are not shown. LeakSanitizer cannot work under ptrace: it is off
        # for the traced command (the ordinary test entries keep it).
        environment = dict(os.environ)
        environment["ASAN_OPTIONS"] = ":".join(filter(None, [environment.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        run = subprocess.run([strace, "-f", "-qq", "--seccomp-bpf", "-e", "trace=" + CALLS, "-e", "signal=none",
                              "-o", trace, "--", *command], env=environment)
        try:
            with open(trace, errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            lines = []
    outside, loopback = [], 0
    for line in lines:
        for address in addresses(line):
            if on_loopback(address):
                loopback += 1
            else:
                outside.append(line)
                break
    print(f"loopback guard: {len(lines)} traced calls, {loopback} to loopback addresses, "
          f"{len(outside)} to addresses outside the loopback")
    for line in outside[:50]:
        print("   outside the loopback: " + line)
    failed = False
    if outside:
        failed = True
    if run.returncode != 0:
        print(f"FAIL: the command ended with {run.returncode}")
        failed = True
    if loopback == 0:
        print("FAIL: no call to a loopback address was seen: the trace caught nothing")
        failed = True
    if failed:
        if outside:
            print("FAIL: the command reached addresses outside 127.0.0.0/8 and ::1")
        return 1
    print("PASS: every address the command used was on the loopback")
    return 0


if __name__ == "__main__":
    sys.exit(main())
