#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (fuzz/corpus/<target>/), one small file per case.

The files are committed; run this again only to change the seeds. Preset seeds are mostly
plaintext records (the preset fuzzer enciphers each input before its second read); the two
"cipher-" seeds are real files enciphered with the default build key, for the first read.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = 0x4D564C00
SEED = 0x12345678
KEY = bytes.fromhex("4d564c2d56454e54414c49532d343121")  # the default MVL_PRESET_KEY
IV = bytes.fromhex("3141592653589793")  # the default MVL_PRESET_IV

DEFAULT_SETTINGS = [500, 500, 0, 1000, 0, 1000, 0, 0]


def record(channel=0, cc=2, ts=9, message=0, settings=DEFAULT_SETTINGS):
    return [channel, cc, ts, message] + list(settings)


def preset(version, words, count=None, magic=MAGIC, checksum=None):
    data = struct.pack("<16I", *[(0x01010101 * (i + 1)) & 0xFFFFFFFF for i in range(16)])
    data += struct.pack("<IiI", magic, version, 0)
    if count is not None:
        data += bytes([count])
    total = SEED
    for w in words:
        data += struct.pack("<i", w)
        total ^= w & 0xFFFFFFFF
    data += struct.pack("<I", total if checksum is None else checksum)
    return data


def xtea_block(block):
    k = struct.unpack("<4I", KEY)
    y, z = struct.unpack("<2I", block)
    total, delta, mask = 0, 0x9E3779B9, 0xFFFFFFFF
    for _ in range(32):
        y = (y + ((((z << 4) ^ (z >> 5)) + z) ^ (total + k[total & 3]))) & mask
        total = (total + delta) & mask
        z = (z + ((((y << 4) ^ (y >> 5)) + y) ^ (total + k[(total >> 11) & 3]))) & mask
    return struct.pack("<2I", y, z)


def encipher(plain):
    register, out = IV, b""
    for at in range(0, len(plain), 8):
        keystream = xtea_block(register)
        chunk = bytes(p ^ keystream[i] for i, p in enumerate(plain[at:at + 8]))
        out += chunk
        register = chunk
    return out


def preset_seeds():
    two = record() + record(cc=1)
    varied = record(channel=3, cc=11, ts=-5, message=2,
                    settings=[0, 1000, 120, 880, 10, 990, 300, 700]) + \
        record(channel=15, cc=127, ts=70000, message=1, settings=[1000, 0, 0, 1000, 0, 1000, 1000, 0])
    old = [2, 7, 9, 400, 600, 0, 1000, 0, 1000]  # channel, cc, ts, six settings
    return {
        "v4-defaults": preset(4, two, count=2),
        "v4-varied": preset(4, varied, count=2),
        "v4-count0": preset(4, [], count=0),
        "v4-count1": preset(4, record(channel=5, cc=64, message=4), count=1),
        "v4-count3": preset(4, two + record(channel=9), count=3),
        "v3": preset(3, varied),
        "v2": preset(2, old[:3] + [3] + old[3:]),
        "v1": preset(1, old),
        "v0": preset(0, old),
        "v-negative": preset(-7, old),
        "v5-newer": preset(5, two, count=2),
        "bad-checksum": preset(4, two, count=2, checksum=0),
        "cc-out-of-range": preset(4, record(cc=128) + record(), count=2),
        "setting-out-of-range": preset(3, record(settings=[1001] + DEFAULT_SETTINGS[1:]) + record()),
        "truncated": preset(4, two, count=2)[:100],
        "wrong-magic": preset(4, two, count=2, magic=0x4D564C01),
        "cipher-v4": encipher(preset(4, varied, count=2)),
        "cipher-v1": encipher(preset(1, old)),
    }


def midi_seed(message, routing=((0, 0, 2), (0, 0, 1)), value=64, table=None, flags=0,
              curve=None):
    data = bytes([flags])
    for channel, kind, cc in routing:
        data += struct.pack("<bbb", channel, kind, cc)
    data += bytes([len(message)]) + bytes(message) + struct.pack("<I", value)
    if curve is not None:
        data += struct.pack("<6H", *curve)
    else:
        data += bytes(table if table is not None else range(128))
    return data


def midi_seeds():
    return {
        "cc-breath": midi_seed([0xB0, 0x02, 0x40]),
        "cc-bite": midi_seed([0xB3, 0x07, 0x7F], routing=((0, 0, 2), (3, 0, 7))),
        "cc-short": midi_seed([0xB0, 0x02]),
        "aftertouch": midi_seed([0xD0, 0x55], routing=((0, 1, 0), (0, 0, 1))),
        "aftertouch-long": midi_seed([0xD0, 0x55, 0x01], routing=((0, 1, 0), (0, 0, 1))),
        "bend-up": midi_seed([0xE0, 0x7F, 0x7F], routing=((0, 2, 0), (1, 0, 1))),
        "bend-down": midi_seed([0xE0, 0x00, 0x00], routing=((0, 3, 0), (1, 0, 1))),
        "bend-both": midi_seed([0xE5, 0x00, 0x40], routing=((0, 0, 2), (5, 4, 0))),
        "bad-routing": midi_seed([0xBF, 0x7F, 0x10], routing=((-1, 0, -128), (15, 9, 127))),
        "curve": midi_seed([0xB0, 0x02, 0x20], flags=1, curve=[800, 300, 100, 900, 50, 950]),
        "curve-inverted": midi_seed([0xB0, 0x02, 0x20], flags=1, curve=[500, 500, 0, 1000, 1000, 0]),
        "table-flat": midi_seed([0xB0, 0x02, 0x40], table=[64] * 128, value=200),
        "table-falling": midi_seed([0xB0, 0x02, 0x30], table=list(range(127, -1, -1))),
        "table-steps": midi_seed([0xB0, 0x02, 0x50],
                                 table=[0] * 40 + [i * 2 for i in range(48)] + [127] * 40,
                                 value=0xFFFFFFFF),
    }


def write(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_preset_reader", preset_seeds())
    write("fuzz_midi_input", midi_seeds())
