// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// The file format of SQLite databases and of their write-ahead logs, named
// once for the readers of carving/ and the tests' page writer. The names are
// the engine's own where it has them (btreeInt.h, wal.c) and otherwise the
// field names of the format's document; each comment gives the field's
// offset and size in bytes as the document does. Offsets count from the
// start of the structure their namespace names. Every number is big-endian.
// Fields that nothing here reads or writes are left out.
namespace sqliteformat
{

// Page sizes: a power of two from 512 to 65536. The usable size (the page
// size less the reserved space at the end of every page) is at least 480.
constexpr int kMinPageSize = 512;
constexpr int kMaxPageSize = 65536;
constexpr int kMinUsableSize = 480;

// The database header: the first 100 bytes of the file, before the b-tree
// header of page 1.
namespace dbheader
{
constexpr int kSize = 100;
// 0, 16: the header string, "SQLite format 3" and its NUL.
constexpr int kHeaderString = 0;
constexpr char kHeaderStringText[] = "SQLite format 3";
constexpr int kHeaderStringSize = 16;
// 16, 2: the database page size in bytes; 1 stands for 65536, which does
// not fit.
constexpr int kPageSize = 16;
constexpr int kPageSizeOf65536 = 1;
// 18, 1 and 19, 1: the file format write and read versions.
constexpr int kWriteVersion = 18;
constexpr int kReadVersion = 19;
constexpr int kLegacyVersion = 1; // a rollback journal
constexpr int kWalVersion = 2;    // a write-ahead log
// 20, 1: bytes of unused "reserved" space at the end of each page.
constexpr int kReservedSpace = 20;
// 21, 1: maximum embedded payload fraction (64); 22, 1: minimum embedded
// payload fraction (32); 23, 1: leaf payload fraction (32).
constexpr int kMaxPayloadFraction = 21;
constexpr int kMinPayloadFraction = 22;
constexpr int kLeafPayloadFraction = 23;
// 24, 4: file change counter.
constexpr int kFileChangeCounter = 24;
// 28, 4: size of the database file in pages, the "in-header database
// size"; valid when the version-valid-for number equals the file change
// counter.
constexpr int kDatabaseSize = 28;
// 32, 4: page number of the first freelist trunk page.
constexpr int kFirstFreelistTrunk = 32;
// 36, 4: total number of freelist pages.
constexpr int kFreelistPageCount = 36;
// 44, 4: the schema format number (1 to 4).
constexpr int kSchemaFormat = 44;
// 56, 4: the database text encoding; 1 is UTF-8.
constexpr int kTextEncoding = 56;
constexpr int kUtf8 = 1;
// 92, 4: the version-valid-for number.
constexpr int kVersionValidFor = 92;
} // namespace dbheader

// B-tree pages. Page 1's b-tree header follows the database header; every
// other b-tree page's starts the page.
namespace btree
{
// The page type (the header's first byte) is made of these flags.
constexpr int PTF_INTKEY = 0x01;   // the keys are integers (rowids): a table
constexpr int PTF_ZERODATA = 0x02; // keys only, no data: an index
constexpr int PTF_LEAFDATA = 0x04; // data on the leaves only: a table
constexpr int PTF_LEAF = 0x08;     // a leaf, without children
// The four page types there are.
constexpr int kInteriorIndexPage = PTF_ZERODATA;                     // 2
constexpr int kInteriorTablePage = PTF_INTKEY | PTF_LEAFDATA;        // 5
constexpr int kLeafIndexPage = PTF_ZERODATA | PTF_LEAF;              // 10
constexpr int kLeafTablePage = PTF_INTKEY | PTF_LEAFDATA | PTF_LEAF; // 13

// The b-tree page header.
// 0, 1: the b-tree page type.
constexpr int kPageType = 0;
// 1, 2: the start of the first freeblock on the page, or zero.
constexpr int kFirstFreeblock = 1;
// 3, 2: the number of cells on the page.
constexpr int kCellCount = 3;
// 5, 2: the start of the cell content area; zero stands for 65536.
constexpr int kCellContentStart = 5;
// 7, 1: the number of fragmented free bytes within the cell content area.
constexpr int kFragmentedBytes = 7;
// 8, 4: the right-most pointer, on interior pages only.
constexpr int kRightMostPointer = 8;
constexpr int kLeafHeaderSize = 8;
constexpr int kInteriorHeaderSize = 12;
// The cell pointer array follows the header: the offset of each cell on
// the page, 2 bytes each, in key order.
constexpr int kCellPointerSize = 2;

// A cell: on interior pages the left child's page number (4 bytes) first;
// then, but on table interior pages, the payload size (a varint); then, on
// table pages, the rowid (a varint); then the payload's local part and,
// when the payload spills, the page number of its first overflow page (4
// bytes).
constexpr int kLeftChildPointerSize = 4;
constexpr int kOverflowPointerSize = 4;

// How much of a payload a cell keeps on its page, for the usable size U:
// X, the most it keeps whole (U-35 on table leaves, ((U-12)*64/255)-23 on
// index pages); M, the least it keeps when it spills (((U-12)*32/255)-23);
// and of a payload P larger than X, K = M+((P-M)%(U-4)) when K is at most
// X, else M.
constexpr qint64 maxLocal(qint64 usable, bool index)
{
    return index ? (usable - 12) * 64 / 255 - 23 : usable - 35;
}
constexpr qint64 minLocal(qint64 usable)
{
    return (usable - 12) * 32 / 255 - 23;
}
constexpr qint64 spilledLocal(qint64 payload, qint64 usable, bool index)
{
    const qint64 m = minLocal(usable);
    const qint64 k = m + (payload - m) % (usable - 4);
    return k <= maxLocal(usable, index) ? k : m;
}
} // namespace btree

// A freeblock: a chain of unused spaces inside the cell content area.
namespace freeblock
{
// 0, 2: the offset of the next freeblock on the page, or zero.
constexpr int kNext = 0;
// 2, 2: the size of this freeblock in bytes, its header included.
constexpr int kSize = 2;
constexpr int kHeaderSize = 4;
} // namespace freeblock

// An overflow page: the next page of the chain, then the payload's bytes.
namespace overflow
{
// 0, 4: the page number of the next overflow page, or zero on the last.
constexpr int kNextPage = 0;
// 4: the payload's bytes, to the end of the usable size.
constexpr int kContent = 4;
} // namespace overflow

// A freelist trunk page.
namespace trunk
{
// 0, 4: the page number of the next trunk page, or zero.
constexpr int kNextTrunk = 0;
// 4, 4: the number of leaf page pointers that follow.
constexpr int kLeafCount = 4;
// 8: the leaf page numbers, 4 bytes each.
constexpr int kLeaves = 8;
constexpr int kLeafPointerSize = 4;
// The most leaf page numbers a trunk of usable size U holds.
constexpr qint64 maxLeaves(qint64 usable)
{
    return usable / 4 - 2;
}
} // namespace trunk

// The write-ahead log header: the first 32 bytes of the log.
namespace walheader
{
constexpr int kSize = 32; // WAL_HDRSIZE
// 0, 4: the magic number, WAL_MAGIC; with its lowest bit set, the
// checksums read the log's words as big-endian, else as little-endian.
constexpr int kMagic = 0;
constexpr quint32 WAL_MAGIC = 0x377f0682;
// 4, 4: the file format version, WAL_MAX_VERSION (the only one there is).
constexpr int kFileFormatVersion = 4;
constexpr quint32 WAL_MAX_VERSION = 3007000;
// 8, 4: the database page size; 65536 is stored as itself.
constexpr int kPageSize = 8;
// 12, 4: the checkpoint sequence number, which nothing here reads.
// 16, 4 and 20, 4: salt-1 and salt-2, which change with each checkpoint.
constexpr int kSalt1 = 16;
constexpr int kSalt2 = 20;
// 24, 4 and 28, 4: checksum-1 and checksum-2, over the header's first 24
// bytes.
constexpr int kChecksum1 = 24;
constexpr int kChecksum2 = 28;
constexpr int kChecksummedSize = 24;
} // namespace walheader

// A frame of the log: this header, then one page image.
namespace walframe
{
constexpr int kSize = 24; // WAL_FRAME_HDRSIZE
// 0, 4: the page number.
constexpr int kPageNumber = 0;
// 4, 4: on a commit frame, the size of the database in pages after the
// commit; zero on every other frame.
constexpr int kCommitSize = 4;
// 8, 4 and 12, 4: salt-1 and salt-2, copied from the log header.
constexpr int kSalt1 = 8;
constexpr int kSalt2 = 12;
// 16, 4 and 20, 4: checksum-1 and checksum-2, cumulative: from the log
// header's through every frame before, over this header's first 8 bytes
// and the page image.
constexpr int kChecksum1 = 16;
constexpr int kChecksum2 = 20;
constexpr int kChecksummedSize = 8;
} // namespace walframe

} // namespace sqliteformat
