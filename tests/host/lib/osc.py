#!/usr/bin/env python3
"""osc.py PORT ADDRESS [ARG...]: sends one OSC message to 127.0.0.1:PORT (UDP). An ARG that
reads as a whole number is sent as an int32, one with a point as a float32, anything else as a
string; "-f" before an ARG sends it as a float32 however it reads."""
import socket, struct, sys


def pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def message(address, args):
    tags, data, forceFloat = ",", b"", False
    for a in args:
        if a == "-f":
            forceFloat = True
            continue
        try:
            if forceFloat or "." in a:
                raise ValueError
            data += struct.pack(">i", int(a)); tags += "i"
        except ValueError:
            try:
                data += struct.pack(">f", float(a)); tags += "f"
            except ValueError:
                data += pad(a.encode()); tags += "s"
        forceFloat = False
    return pad(address.encode()) + pad(tags.encode()) + data


if __name__ == "__main__":
    port, address, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(message(address, args), ("127.0.0.1", port))
