#!/usr/bin/env python3
"""Rewrites an FLV file tag by tag, for fixtures no muxer writes.

  rewrite_flv.py IN OUT no-config   drops the AVC and AAC sequence headers
  rewrite_flv.py IN OUT he-aac      gives the AAC config explicit SBR signalling at twice the
                                    core rate (sync extension 0x2b7), as HE-AAC encoders write it
"""
import sys, struct
src, dst, mode = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(src, 'rb').read()
hsize = struct.unpack('>I', data[5:9])[0]
out = bytearray(data[:hsize]) + b'\0\0\0\0'
pos = hsize + 4
def he_aac(asc):
    # The 16-bit LC config, then syncExtensionType 0x2b7, object type 5, sbrPresentFlag 1 and
    # the extension sampling frequency index 4 (44100 Hz).
    bits = ''.join(format(b, '08b') for b in asc)[:16]
    bits += format(0x2b7, '011b') + format(5, '05b') + '1' + format(4, '04b')
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
while pos + 11 <= len(data):
    ttype = data[pos] & 0x1f
    size = int.from_bytes(data[pos + 1:pos + 4], 'big')
    head = data[pos:pos + 11]
    body = data[pos + 11:pos + 11 + size]
    pos += 11 + size + 4
    if mode == 'no-config' and ((ttype == 9 and body[0] & 0x0f == 7 and body[1] == 0) or
                                (ttype == 8 and body[0] >> 4 == 10 and body[1] == 0)):
        continue
    if mode == 'he-aac' and ttype == 8 and body[0] >> 4 == 10 and body[1] == 0:
        body = body[:2] + he_aac(body[2:])
    out += bytes([head[0]]) + len(body).to_bytes(3, 'big') + head[4:11] + body
    out += (11 + len(body)).to_bytes(4, 'big')
open(dst, 'wb').write(out)
