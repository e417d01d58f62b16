// SPDX-License-Identifier: GPL-3.0-or-later
// The page reader of the carving: every page, cell, payload and record of a
// database file read without the engine, the trees walked from the schema
// page, the freelist followed, and the free space carved against the column
// lists the scans use.

#include <QDir>

#include <stdexcept>

#include "FuzzSupport.h"
#include "IOS5DeletedMessageScan.h"
#include "IOS6DeletedRecordScan.h"
#include "Sqlite3File.h"

namespace
{

// Filter handed to the carving scans that accepts every candidate row, so the handle columns and
// the freelist pages report all they find.
bool keepAll(const Sqlite3File::_Row &)
{
    return true;
}

// A carved row may hold fewer values than the column list it was carved against, but never more;
// columns is that list's size.
void checkRows(const QList<Sqlite3File::_Row> &rows, int columns)
{
    for (const Sqlite3File::_Row &row : rows)
        FUZZ_CHECK(row.values.size() <= columns, QStringLiteral("a carved row has more values than columns"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzzScratch() + QStringLiteral("/sms.db");
    fuzzWriteFile(path, fuzzBytes(data, size));
    Sqlite3File file(path);
    try {
        // A file the reader cannot take as a database ends the run here, before any page is read.
        file.open();
    } catch (const std::runtime_error &) {
        return 0;
    }
    const QList<_SqliteCol> handleCols = ios6HandleColumns();
    const QList<_SqliteCol> messageCols = ios5MessageColumns(17);
    const quint32 pages = file.pageCount();
    FUZZ_CHECK(qint64(pages) * file.pageSize() <= file.size());
    // Pages number from 1, and the loop runs one past the last page (pages + 1), so asking for a
    // page the file does not hold is read too.
    for (quint32 no = 1; no <= pages + 1; ++no) {
        const Sqlite3File::_Page page = file.readPage(no);
        for (const uchar *cellPtr : page.cells) {
            const Sqlite3File::_Cell cell = file.readCell(page, cellPtr);
            const QByteArray payload = file.cellPayload(cell);
            // A cell's payload never exceeds the size it declares; a negative declared size is
            // clamped to 0, so its payload must then be empty.
            FUZZ_CHECK(payload.size() <= qMax<qint64>(cell.payloadSize, 0));
            (void)file.rowData(cell);
        }
        // Free space is carved only on table leaf pages, against both column lists.
        if (page.isTreePage() && page.isLeaf() && !page.isIndex()) {
            checkRows(file.scanPageFreeSpace(handleCols, 0, page, keepAll), int(handleCols.size()));
            checkRows(file.scanPageFreeSpace(messageCols, 0, page, isRawIOS5MessageRow), int(messageCols.size()));
        }
    }
    const Sqlite3File::_Page schema = file.readPage(1);
    // Walking the trees from the schema page may list at most every page once plus the one-past
    // page, even if child pointers loop.
    FUZZ_CHECK(file.treePages(schema).size() <= qsizetype(pages) + 1);
    FUZZ_CHECK(file.leafPages(schema).size() <= qsizetype(pages) + 1);

    quint32 trunk = file.freelistTrunkPage();
    // seen caps the chain at pages + 1 trunks, so a freelist that points back into itself still
    // ends; trunk 0 ends the list.
    for (quint32 seen = 0; trunk != 0 && seen <= pages; ++seen) {
        const Sqlite3File::_Trunk t = file.readFreelistTrunk(trunk);
        for (quint32 leaf : t.leaves)
            checkRows(file.scanFreePage(handleCols, 0, leaf, 0, keepAll), int(handleCols.size()));
        trunk = t.nextTrunk;
    }
    return 0;
}
