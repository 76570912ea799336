# instance_client.py ADDRESS BYTES_HEX: connects to a single-instance socket
# ("@name" is the abstract namespace), writes the bytes and prints what came
# back: "ack", "closed" or "refused" (no connection).
import socket
import sys

address, payload = sys.argv[1], bytes.fromhex(sys.argv[2])
if address.startswith("@"):
    address = "\0" + address[1:]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
try:
    s.connect(address)
except OSError:
    print("refused")
    sys.exit(0)
try:
    s.sendall(payload)
    s.shutdown(socket.SHUT_WR)
    print("ack" if s.recv(1) else "closed")
except OSError:
    print("closed")
