"""Pictures for the end-to-end tests, with the Python standard library only: rows of
display values (0 is black, 255 white), TIFF files written byte by byte, a small JPEG,
a PNG decoder for the answers and the size of a JPEG answer."""
import struct
import zlib


def gradient(width, height):
    return [[x * 5 + y * 2 for x in range(width)] for y in range(height)]


def checker(width, height, square_width, square_height, dark=0, light=255):
    return [[dark if (x // square_width + y // square_height) % 2 == 0 else light
             for x in range(width)] for y in range(height)]


def noise(width, height):
    return [[(x * y * 7 + x * 31 + 13) % 256 for x in range(width)] for y in range(height)]


def tiff_file(pages, strip_past_end=False):
    """An uncompressed little-endian TIFF with one strip per page. A page is
    (rows, bits, resolution): bits 8 is gray (black is zero), bits 1 is a fax-style
    page (white is zero) with the values thresholded; resolution is (x, y) dpi or None.
    strip_past_end points every strip beyond the end of the file."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    next_link = 4
    for rows, bits, resolution in pages:
        width, height = len(rows[0]), len(rows)
        if bits == 8:
            strip = b"".join(bytes(row) for row in rows)
        else:
            strip = bytearray()
            for row in rows:
                packed = bytearray((width + 7) // 8)
                for x, value in enumerate(row):
                    if value < 128:
                        packed[x >> 3] |= 0x80 >> (x & 7)
                strip += packed
        strip_offset = len(out) if not strip_past_end else 1 << 28
        if not strip_past_end:
            out += strip + b"\x00" * (len(strip) % 2)
        entries = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, 1),
                   (262, 3, 1 if bits == 8 else 0), (273, 4, strip_offset), (277, 3, 1),
                   (278, 4, height), (279, 4, len(strip))]
        if resolution:
            rationals = len(out)
            out += struct.pack("<IIII", resolution[0], 1, resolution[1], 1)
            entries += [(282, 5, rationals), (283, 5, rationals + 8), (296, 3, 2)]
        directory = len(out)
        struct.pack_into("<I", out, next_link, directory)
        out += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            value_bytes = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
            out += struct.pack("<HHI", tag, kind, 1) + value_bytes
        next_link = len(out)
        out += b"\x00\x00\x00\x00"
    return bytes(out)


def small_jpeg():
    """A valid baseline JPEG: one 8x8 gray block of value 128 (a DC-only block coded with
    one-code Huffman tables)."""
    def segment(marker, payload):
        return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload
    one_code = bytes([1] + [0] * 15) + b"\x00"
    return (b"\xFF\xD8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
            + segment(0xDB, b"\x00" + bytes([1] * 64))
            + segment(0xC0, b"\x08\x00\x08\x00\x08\x01\x01\x11\x00")
            + segment(0xC4, b"\x00" + one_code) + segment(0xC4, b"\x10" + one_code)
            + segment(0xDA, b"\x01\x01\x00\x00\x3F\x00") + b"\x3F\xFF\xD9")


class Png:
    def __init__(self, width, height, depth, rows):
        self.width, self.height, self.depth, self.rows = width, height, depth, rows


def decode_png(data):
    """A non-interlaced PNG, gray of 1 or 8 bits or RGB or RGBA of 8 bits, its samples as
    display values: a row holds one value a pixel for gray, three for RGB (RGBA drops its
    alpha)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, compressed, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise ValueError(f"bad CRC in {kind}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if colour not in (0, 2, 6) or interlace != 0 or depth not in (1, 8) or (colour != 0 and depth != 8):
        raise ValueError(f"not a plain gray or RGB PNG: colour type {colour}, depth {depth}")
    raw = zlib.decompress(compressed)
    bpp = {0: 1, 2: 3, 6: 4}[colour]
    stride = (width * bpp * depth + 7) // 8
    prior, rows = bytearray(stride), []
    for y in range(height):
        start = y * (stride + 1)
        method, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):  # the left neighbour is a pixel (bpp bytes) back
            a, b = (line[i - bpp] if i >= bpp else 0), prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if method == 1:
                line[i] = (line[i] + a) & 255
            elif method == 2:
                line[i] = (line[i] + b) & 255
            elif method == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif method == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prior = line
        if colour == 6:
            rows.append([value for i, value in enumerate(line) if i % 4 != 3])
        elif depth == 8:
            rows.append(list(line))
        else:
            rows.append([255 if line[x >> 3] & (0x80 >> (x & 7)) else 0 for x in range(width)])
    return Png(width, height, depth, rows)


def jpeg_size(data):
    """The (width, height) in a JPEG's frame header. ValueError unless the data runs from
    the start marker through well-formed segments to a frame header and ends with the end
    marker."""
    if data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        raise ValueError("not a JPEG from its start to its end marker")
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            raise ValueError(f"no marker at byte {at}")
        marker, (length,) = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])
        # C0 to CF are the frame headers, but for C4 (Huffman tables), C8 and CC.
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + length
    raise ValueError("no frame header")
