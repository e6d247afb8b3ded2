"""Notes every IPv4 packet between this host and another as it leaves or arrives, with the
kernel's receive or send time on the realtime clock, which all virtual hosts of one machine
share: matched across the two hosts, the notes give the way each packet took, one way, which
no round trip can tell apart from the way back.
  one_way_sniff.py SECONDS NOTES THIS_IP OTHER_IP [INTERFACE]
Writes "out|in KEY NANOSECONDS" lines; KEY names the packet by what the path leaves as it is
(the IP identification, fragment offset, protocol and a digest of the IP payload less its
checksum)."""

import hashlib
import socket
import struct
import sys
import time

SECONDS, NOTES, THIS, OTHER = float(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
INTERFACE = sys.argv[5] if len(sys.argv) > 5 else "eth0"
# Packets leaving are shown only to sockets that take every protocol.
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
SO_TIMESTAMPNS = 35

this, other = socket.inet_aton(THIS), socket.inet_aton(OTHER)
sniff = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
sniff.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
sniff.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
sniff.bind((INTERFACE, 0))
sniff.settimeout(0.2)
end = time.monotonic() + SECONDS
with open(NOTES, "w") as out:
    while time.monotonic() < end:
        try:
            frame, ancillary, _, address = sniff.recvmsg(65536, 64)
        except socket.timeout:
            continue
        if len(frame) < 34 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        source, destination = ip[12:16], ip[16:20]
        if address[2] == PACKET_OUTGOING and source == this and destination == other:
            way = "out"
        elif address[2] != PACKET_OUTGOING and source == other and destination == this:
            way = "in"
        else:
            continue
        stamp = next((struct.unpack("qq", data[:16]) for level, kind, data in ancillary
                      if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS), None)
        if stamp is None:
            continue
        header = (ip[0] & 0x0F) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        ident, fragment = struct.unpack("!HH", ip[4:8])
        body = bytearray(ip[header:total])
        # A checksum left to the device is filled in on the way (a tap does it as the packet
        # leaves the kernel), so the digest leaves it out.
        place = {17: 6, 6: 16}.get(ip[9]) if fragment & 0x1FFF == 0 else None
        if place is not None and len(body) >= place + 2:
            body[place:place + 2] = b"\0\0"
        digest = hashlib.blake2b(bytes(body), digest_size=8).hexdigest()
        out.write(f"{way} {ident}.{fragment & 0x1FFF}.{ip[9]}.{digest} {stamp[0] * 1_000_000_000 + stamp[1]}\n")
