#!/usr/bin/env python3
"""Writes a zip that depends only on its inputs: entries in the order given,
every time stamp SOURCE_DATE_EPOCH, fixed attributes, fixed compression.

usage: make_zip.py OUT.zip FOLDER FILE...
  The zip holds FOLDER/ and each FILE as FOLDER/<its base name>, in this order.
  Needs SOURCE_DATE_EPOCH (seconds). Names are stored as UTF-8 (flagged so).
"""
import os
import sys
import time
import zipfile

MSDOS = 0
DIRECTORY_ATTRIBUTE = 0x10
ARCHIVE_ATTRIBUTE = 0x20


def entry(name, date_time, attribute, compress_type):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = MSDOS  # attributes for Windows' own unpacker
    info.external_attr = attribute
    info.compress_type = compress_type
    return info


def main():
    out, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    # Zip times are DOS local times from 1980 on; UTC is the fixed choice.
    date_time = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(entry(folder + "/", date_time, DIRECTORY_ATTRIBUTE, zipfile.ZIP_STORED), b"")
        for path in files:
            with open(path, "rb") as f:
                z.writestr(entry(folder + "/" + os.path.basename(path), date_time, ARCHIVE_ATTRIBUTE,
                                 zipfile.ZIP_DEFLATED), f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
