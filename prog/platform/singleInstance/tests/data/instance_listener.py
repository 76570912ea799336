# instance_listener.py ADDRESS: listens on a single-instance socket ("@name"
# is the abstract namespace) as whichever user runs it and acknowledges
# every message byte as an instance would; prints "ready" once listening
# and ends after a minute.
import socket
import sys
import time

address = sys.argv[1]
if address.startswith("@"):
    address = "\0" + address[1:]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(address)
s.listen(16)
sys.stdout.write("ready\n")
sys.stdout.flush()
end = time.time() + 60
s.settimeout(1)
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    c.settimeout(2)
    try:
        if c.recv(1):
            c.sendall(b"\1")
    except OSError:
        pass
    c.close()
