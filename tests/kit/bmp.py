"""Reads uncompressed BMP files (1, 4, 8 bits with a colour table, or 24 bits; bottom-up or
top-down) into their pixels, so that files written by different hosts can be compared."""
import struct


def read_bmp(path):
    """Returns (width, height, pixels): pixels a list of rows, top row first, each a bytes
    object of R, G, B triples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    size, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    colours = struct.unpack_from("<I", data, 46)[0] or (1 << bits if bits <= 8 else 0)
    if compression != 0 or bits not in (1, 4, 8, 24):
        raise ValueError(f"{path}: {bits}-bit compression {compression} is not read here")
    table = [data[14 + size + 4 * i:14 + size + 4 * i + 3][::-1] for i in range(colours)]
    row_bytes = (bits * width + 31) // 32 * 4
    rows = []
    for y in range(abs(height)):
        row = data[offset + y * row_bytes:offset + (y + 1) * row_bytes]
        if bits == 24:
            rgb = b"".join(row[3 * x:3 * x + 3][::-1] for x in range(width))
        else:
            per_byte = 8 // bits
            indexes = [(row[x // per_byte] >> (8 - bits * (x % per_byte + 1))) & ((1 << bits) - 1)
                       for x in range(width)]
            rgb = b"".join(table[i] for i in indexes)
        rows.append(rgb)
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def first_difference(a, b):
    """None when two read BMPs hold the same pixels, else a text naming the first difference."""
    if a[:2] != b[:2]:
        return f"sizes differ: {a[0]} x {a[1]} and {b[0]} x {b[1]}"
    for y, (ra, rb) in enumerate(zip(a[2], b[2])):
        if ra != rb:
            x = next(i // 3 for i in range(len(ra)) if ra[i] != rb[i])
            return f"pixel ({x}, {y}): {ra[3 * x:3 * x + 3].hex()} and {rb[3 * x:3 * x + 3].hex()}"
    return None
