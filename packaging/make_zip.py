#!/usr/bin/env python3
"""Writes a zip that depends only on its inputs: entries in the order given,
every time stamp SOURCE_DATE_EPOCH, fixed attributes, fixed compression.

usage: make_zip.py OUT.zip FOLDER FILE...
  The zip holds FOLDER/ and each FILE as FOLDER/<its base name>, in this order.
  Needs SOURCE_DATE_EPOCH (seconds).

Names are UTF-8 so that every archiver a player uses gives 使用说明.txt:
each entry is flagged UTF-8 (Windows Explorer, 7-Zip, Python's zipfile) and
made by "Unix" (Info-ZIP's unzip takes a name from an MS-DOS maker for the
DOS code page and garbles it, flag or not); a name outside ASCII also gets
the Info-ZIP Unicode path field, which older unzips read. The attributes
hold both worlds': the Unix mode above, the DOS attribute byte below.
"""
import os
import struct
import sys
import time
import zipfile
import zlib

UNIX = 3
DIRECTORY_ATTRIBUTE = 0x10
ARCHIVE_ATTRIBUTE = 0x20
UNICODE_PATH_FIELD = 0x7075


def unicode_path_field(name):
    """The Info-ZIP Unicode path field: version 1, the CRC-32 of the header's
    name bytes, then the name in UTF-8 (here the same bytes)."""
    data = name.encode("utf-8")
    body = struct.pack("<BI", 1, zlib.crc32(data)) + data
    return struct.pack("<HH", UNICODE_PATH_FIELD, len(body)) + body


def entry(name, date_time, mode, dos_attribute, compress_type):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = UNIX
    info.external_attr = (mode << 16) | dos_attribute
    info.compress_type = compress_type
    # zipfile flags a name outside ASCII as UTF-8 itself (an ASCII name reads
    # the same in every code page); such a name also gets the path field.
    if not name.isascii():
        info.extra = unicode_path_field(name)
    return info


def main():
    out, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    # Zip times are DOS local times from 1980 on; UTC is the fixed choice.
    date_time = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(entry(folder + "/", date_time, 0o40755, DIRECTORY_ATTRIBUTE, zipfile.ZIP_STORED), b"")
        for path in files:
            # The exe runs straight from an unpacked folder under Wine too.
            mode = 0o100755 if path.endswith(".exe") else 0o100644
            with open(path, "rb") as f:
                z.writestr(entry(folder + "/" + os.path.basename(path), date_time, mode, ARCHIVE_ATTRIBUTE,
                                 zipfile.ZIP_DEFLATED), f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
