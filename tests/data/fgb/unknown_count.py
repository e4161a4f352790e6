# Makes a FlatGeobuf as a streaming writer leaves it: the header without its
# feature count and envelope (both unknown until the end). Takes a file
# ogr2ogr wrote without a spatial index and clears the two fields' vtable
# entries in place, so the header reads as if they were never written.
# Usage: python3 unknown_count.py <in.fgb> <out.fgb>
import struct
import sys

ENVELOPE, FEATURES_COUNT = 1, 8  # field numbers in the header table

data = bytearray(open(sys.argv[1], 'rb').read())
assert data[:3] == b'fgb' and data[4:7] == b'fgb', 'not a FlatGeobuf'
root = 12  # the header buffer, after its 4-byte length prefix
table = root + struct.unpack_from('<I', data, root)[0]
vtable = table - struct.unpack_from('<i', data, table)[0]
vtable_size = struct.unpack_from('<H', data, vtable)[0]
for field in (ENVELOPE, FEATURES_COUNT):
    entry = vtable + 4 + 2 * field
    if entry + 2 <= vtable + vtable_size:
        struct.pack_into('<H', data, entry, 0)
open(sys.argv[2], 'wb').write(bytes(data))
