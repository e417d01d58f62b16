// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeletedRecordPasses.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "MessageRecycleDb.h"
#include "ProgressChannel.h"
#include "Sqlite3DB.h"
#include "SqliteFileFormat.h"

using namespace sqliteformat;

namespace
{

using Page = Sqlite3File::_Page;

// Every page the freelist names: its trunks and their leaves.
std::vector<bool> freePages(const Sqlite3File &file)
{
    const quint32 count = file.pageCount();
    // Indexed by page number 1..count, with index 0 unused.
    std::vector<bool> free(static_cast<size_t>(count) + 1, false);
    // The walk ends on trunk 0, a number past the file, or a page already marked. A chain that
    // loops back therefore stops instead of spinning.
    for (quint32 trunk = file.freelistTrunkPage(); trunk > 0 && trunk <= count && !free[trunk];) {
        free[trunk] = true;
        const Sqlite3File::_Trunk t = file.readFreelistTrunk(trunk);
        for (const quint32 leaf : t.leaves) {
            // Leaf numbers outside 1..count are skipped.
            if (leaf > 0 && leaf <= count)
                free[leaf] = true;
        }
        trunk = t.nextTrunk;
    }
    return free;
}

// Calls visit for page and each tree page below it, parents before
// children, left to right, skipping pages an earlier walk of the same pass
// reached. False when visit asked to stop.
bool forEachTreePage(const Sqlite3File &file, const Page &page, std::vector<bool> &walked,
                     const std::function<bool(const Page &)> &visit)
{
    const quint32 count = file.pageCount();
    const auto fresh = [&](quint32 n) { return n > 0 && n <= count && !walked[n]; };
    // A start page past the file's page count cannot be marked. A start page already walked in
    // this pass yields no visits and still returns true.
    if (page.pageNo <= count) {
        if (walked[page.pageNo])
            return true;
        walked[page.pageNo] = true;
    }
    // An explicit stack takes the place of recursion, so deep or corrupt trees cannot exhaust the
    // call stack.
    std::vector<Page> stack;
    stack.push_back(page);
    while (!stack.empty()) {
        const Page current = std::move(stack.back());
        stack.pop_back();
        // A page that does not read as a tree page is skipped, and nothing below it is followed.
        if (!current.isTreePage())
            continue;
        if (!visit(current))
            return false;
        if (current.isLeaf())
            continue;
        std::vector<quint32> children;
        // n cells give n left children, and the right child is the n+1th.
        for (const uchar *cell : current.cells)
            children.push_back(file.readCell(current, cell).leftChild);
        children.push_back(current.rightChild);
        // Children are pushed in reverse so the leftmost is popped first. Each is marked as it is
        // pushed, so a page that two parents name is read once.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (fresh(*it)) {
                walked[*it] = true;
                stack.push_back(file.readPage(*it));
            }
        }
    }
    return true;
}

// One page the carving pass goes through: a page of the database as it
// stands, an image of the log, or an older page of the file.
struct ScanPage
{
    enum Kind {
        Current,
        Image,
        FilePage
    } kind = Current;
    quint32 number = 0; // page number, or image index
};

QList<ScanPage> scanPages(const QList<quint32> &pages, const Sqlite3File &file)
{
    QList<ScanPage> out;
    // The order is current pages, then log images, then replaced file pages.
    const QList<quint32> replaced = file.replacedFilePages();
    out.reserve(pages.size() + file.imageCount() + replaced.size());
    QSet<quint32> taken;
    for (const quint32 n : pages) {
        out.append({ScanPage::Current, n});
        taken.insert(n);
    }
    for (int i = 0; i < file.imageCount(); ++i) {
        // An image the file marks current, whose page number is already listed as a Current page,
        // is left out.
        if (file.isCurrentImage(i) && taken.contains(file.imagePageNo(i)))
            continue;
        out.append({ScanPage::Image, static_cast<quint32>(i)});
    }
    for (const quint32 n : replaced)
        out.append({ScanPage::FilePage, n});
    return out;
}

Page readScanPage(const Sqlite3File &file, const ScanPage &page)
{
    switch (page.kind) {
    case ScanPage::Image:
        return file.readImage(static_cast<int>(page.number));
    case ScanPage::FilePage:
        return file.readFilePage(page.number);
    case ScanPage::Current:
        break;
    }
    // Current falls through to the page as the file reads it now.
    return file.readPage(page.number);
}

int ageOf(const ScanPage &page)
{
    switch (page.kind) {
    case ScanPage::Image:
        // Image index 0 gets age 1, index 1 gets age 2, and so on.
        return 1 + static_cast<int>(page.number);
    case ScanPage::FilePage:
        return kOldestAge;
    case ScanPage::Current:
        break;
    }
    return kCurrentAge;
}

// Lets the recycle database's connection keep a scan's writes (tens of
// thousands of rows and their indexes, in one transaction) in memory until
// the commit instead of spilling them to its file on the way.
void holdWritesInMemory(MessageRecycleDb &recycle)
{
    recycle.ensureOpen();
    QString ignored;
    recycle.exec(QStringLiteral("PRAGMA cache_size=-65536"), ignored);
}

} // namespace

bool scanCancelled(const QObject *form)
{
    // With no form there is no progress channel, so the scan is never cancelled.
    return form && ProgressChannel::isCancelled(form);
}

void postScanProgress(QObject *form, int index, int total)
{
    if (!form || total <= 0)
        return;
    // For example, index 3 of total 12 gives 25, and index 1 of 3 gives 33 after truncation.
    const int percent = static_cast<int>(static_cast<double>(index) / total * 100);
    ProgressChannel::postUpdateProgress(form, QString(), percent, QString());
}

void freelistPass(const Sqlite3File &file, QObject *form, QList<quint32> &pages,
                  const std::function<void(const Sqlite3File::_Page &page, const Sqlite3File::_Cell &cell)> &onCell)
{
    const quint32 count = file.pageCount();
    // trunks guards the chain against loops. walked is shared by every leaf's walk, so a subtree
    // reachable from two free interior pages is walked once.
    std::vector<bool> trunks(static_cast<size_t>(count) + 1, false);
    std::vector<bool> walked(static_cast<size_t>(count) + 1, false);
    std::vector<bool> free;
    for (quint32 trunk = file.freelistTrunkPage(); trunk > 0 && trunk <= count && !trunks[trunk];) {
        if (scanCancelled(form))
            return;
        // The freelist map is built only when there is a first trunk, so an empty freelist costs
        // nothing.
        if (free.empty())
            free = freePages(file);
        trunks[trunk] = true;
        pages.append(trunk);
        const Sqlite3File::_Trunk t = file.readFreelistTrunk(trunk);
        // The next trunk is taken before the leaves, which may end the call early.
        trunk = t.nextTrunk;
        for (const quint32 leaf : t.leaves) {
            if (scanCancelled(form))
                return;
            // A leaf number outside the file names nothing to carve.
            if (leaf < 1 || leaf > count)
                continue;
            const Page page = file.readPage(leaf);
            if (!page.isTreePage()) {
                // A free page that is not a tree page, such as a zeroed or overflow page, is still
                // listed so it can be carved whole.
                pages.append(leaf);
                continue;
            }
            const bool goOn = forEachTreePage(file, page, walked, [&](const Page &found) {
                if (scanCancelled(form))
                    return false;
                pages.append(found.pageNo);
                // Cells are handed over only from table leaves that are themselves free. Tree
                // pages reached below a free interior page but still in use are listed for
                // carving, but their cells are not reported here.
                if (found.type == btree::kLeafTablePage && found.pageNo <= count && free[found.pageNo]) {
                    for (const uchar *cell : found.cells)
                        onCell(found, file.readCell(found, cell));
                }
                return true;
            });
            // A cancel inside the walk ends the whole pass.
            if (!goOn)
                return;
        }
    }
}

SchemaEntry schemaEntry(Sqlite3DB &db, const QString &table)
{
    SchemaEntry entry;
    Sqlite3Cursor cursor = db.queryThrow(
        Sqlite3Sql("select rootpage, sql from sqlite_master where type='table' and name=?").addTextParam(table));
    // Only the first matching row is read. With no match, the entry keeps its defaults.
    if (cursor.moveNext()) {
        entry.rootPage = cursor.getInt64(QStringLiteral("rootpage"));
        entry.sql = cursor.getText(QStringLiteral("sql"));
    }
    return entry;
}

void appendTreePages(const Sqlite3File &file, qint64 rootPage, QList<quint32> &pages)
{
    const Page root = file.readPage(rootPage);
    // A root that does not read as a tree page adds no pages.
    if (!root.isTreePage())
        return;
    for (const Page &page : file.treePages(root)) {
        if (page.isTreePage())
            pages.append(page.pageNo);
    }
}

WriteAheadLog readLogOf(const QString &dbPath)
{
    // The log sits beside the database under the name SQLite gives it, with a -wal suffix.
    return WriteAheadLog::read(dbPath + QStringLiteral("-wal"));
}

void attachLog(Sqlite3File &file, const WriteAheadLog &log)
{
    // An invalid log, or one of another page size, is not attached, and the file then carries no
    // images.
    if (!log.valid() || log.pageSize() != file.pageSize())
        return;
    QList<quint32> pageNos;
    QList<int> transactionEnds;
    const QByteArray images = log.allPageImages(pageNos, &transactionEnds);
    file.setPageImages(images, pageNos, log.committedFrameCount(), log.committedPageCount(), transactionEnds);
}

std::unique_ptr<LiveCopy> openForScan(const QString &dbPath, Sqlite3File &file)
{
    const WriteAheadLog log = readLogOf(dbPath);
    // The file is opened first because the page-size test in attachLog reads its page size.
    file.open();
    // The file keeps its own copy of the images.
    attachLog(file, log);
    // A log whose page size is not the file's is none the engine would use.
    const bool logUsed = log.valid() && log.pageSize() == file.pageSize();
    // The live copy receives the log bytes only under the same test attachLog applies; otherwise
    // it gets an empty array.
    return std::make_unique<LiveCopy>(file.data(), file.size(), logUsed ? log.bytes() : QByteArray());
}

void openWithLog(const QString &dbPath, Sqlite3File &file)
{
    const WriteAheadLog log = readLogOf(dbPath);
    file.open();
    attachLog(file, log);
}

namespace
{

// The rows of the schema table (type, name, tbl_name, rootpage, sql), whose
// b-tree has its root on page 1.
void forEachSchemaRow(const Sqlite3File &file, const std::function<void(const QList<QVariant> &row)> &visit)
{
    forEachLiveCell(file, 1, [&](const Sqlite3File::_Cell &cell) {
        const Sqlite3File::_Row row = file.rowData(cell);
        // Rows of fewer than five values are skipped, so callers can index row[0] through row[4]
        // safely.
        if (row.values.size() >= 5)
            visit(row.values);
    });
}

QString schemaText(const QVariant &value)
{
    // Any value that is not text reads as an empty string.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

SchemaEntry schemaEntry(const Sqlite3File &file, const QString &table)
{
    SchemaEntry entry;
    bool found = false;
    forEachSchemaRow(file, [&](const QList<QVariant> &row) {
        // The first row of type table with that name wins. Any later one is ignored.
        if (found || schemaText(row[0]) != QLatin1String("table") || schemaText(row[1]) != table)
            return;
        found = true;
        entry.rootPage = row[3].toLongLong();
        entry.sql = schemaText(row[4]);
    });
    return entry;
}

QList<qint64> indexRootPages(const Sqlite3File &file, const QString &table)
{
    QList<qint64> roots;
    forEachSchemaRow(file, [&](const QList<QVariant> &row) {
        // Indexes are matched by tbl_name (column 2), not by their own name.
        if (schemaText(row[0]) == QLatin1String("index") && schemaText(row[2]) == table)
            roots.append(row[3].toLongLong());
    });
    return roots;
}

void forEachLiveCell(const Sqlite3File &file, qint64 rootPage,
                     const std::function<void(const Sqlite3File::_Cell &cell)> &visit)
{
    // A root below 1 visits nothing.
    if (rootPage < 1)
        return;
    for (const Page &leaf : file.leafPages(file.readPage(rootPage))) {
        // Only table leaves hold rows; index leaves under the root are skipped.
        if (leaf.type != btree::kLeafTablePage)
            continue;
        for (const uchar *cell : leaf.cells)
            visit(file.readCell(leaf, cell));
    }
}

QList<QVariant> leadingValues(const Sqlite3File &file, const Sqlite3File::_Cell &cell, int count)
{
    QList<QVariant> values;
    if (!cell.payload || cell.payloadSize <= 0 || count <= 0)
        return values;
    // The local part lies on the cell's page.
    const uchar *pageEnd = file.pageEndOf(cell.payload);
    if (!pageEnd)
        return values;
    // The local size is capped at the page end, so a corrupt localSize cannot lead reads past the
    // page.
    const qint64 local = std::min<qint64>(cell.localSize, pageEnd - cell.payload);
    // The array wraps the page bytes without copying them.
    const QByteArray onPage =
        QByteArray::fromRawData(reinterpret_cast<const char *>(cell.payload), static_cast<qsizetype>(local));
    const auto *base = reinterpret_cast<const uchar *>(onPage.constData());
    quint64 headerLength = 0;
    qint64 pos = Sqlite3File::readVarint(headerLength, base, base + onPage.size());
    // If the header length is unreadable or runs past the local bytes, the full record read takes
    // over, cut to count values.
    if (pos == 0 || headerLength > quint64(onPage.size()))
        return file.rowData(cell).values.mid(0, count);
    std::vector<quint64> types;
    quint64 bytes = 0;
    // At most count serial types are read. Their content sizes are summed with saturation, so huge
    // types cannot wrap the total.
    while (quint64(pos) < headerLength && int(types.size()) < count) {
        quint64 type = 0;
        const int n = Sqlite3File::readVarint(type, base + pos, base + headerLength);
        if (n == 0)
            break;
        types.push_back(type);
        bytes = sqlitebytes::saturatingAdd(bytes, sqlitebytes::contentSize(type));
        pos += n;
    }
    // If the wanted values reach past the local part into overflow, the full read takes over. For
    // example, a 4-byte header with types of 8, 8 and 200 bytes against 100 local bytes gives 220,
    // which is more than 100.
    if (sqlitebytes::saturatingAdd(headerLength, bytes) > quint64(onPage.size()))
        return file.rowData(cell).values.mid(0, count);
    // Values begin right after the header, and decodeValue advances off past each one.
    qint64 off = static_cast<qint64>(headerLength);
    values.reserve(static_cast<int>(types.size()));
    for (const quint64 type : types)
        values.append(sqlitebytes::decodeValue(type, onPage, off));
    return values;
}

void inScanTransaction(MessageRecycleDb &recycle, const std::function<void()> &work)
{
    // The larger cache is set before the transaction begins, so the scan's writes stay in memory.
    holdWritesInMemory(recycle);
    recycle.beginTransaction();
    try {
        work();
        // The transaction commits only when work returns normally.
        recycle.endTransaction(true);
    } catch (...) {
        // The scan's own error is the one to report, not a failed rollback.
        try {
            recycle.endTransaction(false);
        } catch (const std::exception &) {}
        throw;
    }
}

bool carvingPass(const Sqlite3File &file, QObject *form, const QList<quint32> &pages,
                 const QList<QList<_SqliteCol>> &lists,
                 const std::function<void(const Sqlite3File::_Cell &cell, int age)> &onImageCell,
                 const std::function<void(const Sqlite3File::_Page &page, int age)> &carve, bool postProgress)
{
    // Without lists there is nothing to carve, and the pass counts as finished.
    if (lists.isEmpty())
        return true;
    // Repeated page numbers are dropped before images and replaced pages are added.
    const QList<ScanPage> items = scanPages(withoutRepeats(pages), file);
    const int total = static_cast<int>(items.size());
    // Lists run longest first, since the shorter ones are prefixes. The last list gives the fewest
    // values and the first the most.
    const int fewest = static_cast<int>(lists.last().size());
    const int most = static_cast<int>(lists.first().size());
    for (int i = 0; i < total; ++i) {
        if (scanCancelled(form))
            return false;
        if (postProgress)
            postScanProgress(form, i + 1, total);
        const Page page = readScanPage(file, items[i]);
        const bool image = items[i].kind != ScanPage::Current;
        const int age = ageOf(items[i]);
        // Only images and older file pages are filtered this way. Current pages are always carved.
        if (image && !imageMayHoldRows(file, page, fewest, most))
            continue;
        // The live cells of an older image of a page: deleted rows when the
        // live table no longer has them.
        if (image && page.type == btree::kLeafTablePage) {
            for (const uchar *cell : page.cells) {
                const Sqlite3File::_Cell c = file.readCell(page, cell);
                const int n = recordValueCount(file, page, c);
                // An image cell is offered only when its header's value count lies between the
                // shortest and longest list.
                if (n >= fewest && n <= most)
                    onImageCell(c, age);
            }
        }
        // Every page is then carved as well, whether or not its cells were offered.
        carve(page, age);
    }
    return true;
}

QList<CarvedRow> carveBest(const Sqlite3File &file, const Sqlite3File::_Page &page,
                           const QList<QList<_SqliteCol>> &lists,
                           const std::function<int(const Sqlite3File::_Row &row, int list)> &accept)
{
    QList<CarvedRow> chosen;
    if (lists.isEmpty())
        return chosen;
    // The shorter lists are prefixes of the first: one pass gives, at each
    // place, a row for every list whose serial types fit, longest first.
    QList<int> shorter;
    for (int i = 1; i < lists.size(); ++i)
        shorter.append(static_cast<int>(lists[i].size()));
    // Tree pages are searched only in their free space. Other pages, such as freed ones that are
    // no longer tree pages, are searched whole.
    const QList<Sqlite3File::_Row> rows = page.isTreePage()
        ? file.scanPageFreeSpace(lists[0], 0, page, nullptr, shorter)
        : file.scanWholePage(lists[0], 0, page, nullptr, shorter);
    const auto listOf = [&](const Sqlite3File::_Row &row) {
        int list = 0;
        // Finds the first list whose length equals the row's value count, ending at the last list
        // if none does. With list lengths 10, 8 and 5, a row of 8 values gives list 1.
        while (list + 1 < lists.size() && lists[list].size() != row.values.size())
            ++list;
        return list;
    };
    // Where records still begin with their header: the engine writes a new
    // cell over whatever lay there, so a record in which another begins was
    // overwritten from there on, and what it holds from there is the other's.
    std::vector<quintptr> recordStarts;
    for (const Sqlite3File::_Row &row : rows) {
        if (row.headerSeen && row.cellStart)
            recordStarts.push_back(reinterpret_cast<quintptr>(row.cellStart));
    }
    // Sorted so that upper_bound finds the first record start after a row's start.
    std::sort(recordStarts.begin(), recordStarts.end());
    const auto overwritten = [&](const Sqlite3File::_Row &row) {
        const quintptr from = reinterpret_cast<quintptr>(row.start);
        const auto next = std::upper_bound(recordStarts.begin(), recordStarts.end(), from);
        // A row is overwritten when a record starts strictly inside it. For example, a row at 100
        // of length 40 with a record starting at 120 is overwritten; one starting at 140 is not.
        return next != recordStarts.end() && *next < from + static_cast<quintptr>(std::max<qint64>(row.length, 0));
    };
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        // Rows sharing a start offset form one group, of which at most one is chosen.
        while (j < rows.size() && rows[j].start == rows[i].start)
            ++j;
        // A whole row whose record header stands in front is the record.
        bool done = false;
        for (qsizetype k = i; k < j && !done; ++k) {
            const Sqlite3File::_Row &row = rows[k];
            if (!row.headerSeen || !row.complete || overwritten(row))
                continue;
            const int token = accept(row, listOf(row));
            if (token >= 0) {
                chosen.append({row, listOf(row), token});
                done = true;
            }
        }
        // Else the first whole one in list order, but none shorter than a
        // cut one whose header stands in front: that record is cut, and the
        // shorter lists read its bytes at the wrong places.
        for (qsizetype k = i; k < j && !done; ++k) {
            const Sqlite3File::_Row &row = rows[k];
            if (!row.complete || overwritten(row)) {
                // At a cut or overwritten row with a header, the search stops, so the shorter rows
                // after it in the group are never taken.
                if (row.headerSeen)
                    break;
                continue;
            }
            const int token = accept(row, listOf(row));
            if (token >= 0) {
                chosen.append({row, listOf(row), token});
                done = true;
            }
        }
        i = j;
    }
    // Rows with a header go first, so they claim their bytes before headerless rows that overlap
    // them.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const CarvedRow &a, const CarvedRow &b) { return a.row.headerSeen && !b.row.headerSeen; });
    QList<CarvedRow> out;
    std::vector<std::pair<quintptr, quintptr>> taken;
    for (const CarvedRow &c : chosen) {
        const quintptr from = reinterpret_cast<quintptr>(c.row.start);
        // The length is at least 1, so even an empty row claims a byte and a second row at the
        // same place is dropped.
        const quintptr to = from + static_cast<quintptr>(std::max<qint64>(c.row.length, 1));
        const bool overlaps = std::any_of(taken.begin(), taken.end(),
                                          [&](const auto &span) { return from < span.second && span.first < to; });
        if (overlaps)
            continue;
        taken.emplace_back(from, to);
        out.append(c);
    }
    // In the order of the page's bytes.
    std::stable_sort(out.begin(), out.end(), [](const CarvedRow &a, const CarvedRow &b) {
        return reinterpret_cast<quintptr>(a.row.start) < reinterpret_cast<quintptr>(b.row.start);
    });
    return out;
}

QList<quint32> withoutRepeats(const QList<quint32> &pages)
{
    // Keeps each page number's first place, so the order of first appearance is kept.
    QList<quint32> out;
    out.reserve(pages.size());
    QSet<quint32> seen;
    for (const quint32 n : pages) {
        if (!seen.contains(n)) {
            seen.insert(n);
            out.append(n);
        }
    }
    return out;
}

Sqlite3File::_Row completeRecord(const Sqlite3File &file, const Sqlite3File::_Cell &cell)
{
    Sqlite3File::_Row row = file.rowData(cell);
    if (!row.complete)
        row.values.clear();
    return row;
}

int recordValueCount(const Sqlite3File &file, const Sqlite3File::_Page &page, const Sqlite3File::_Cell &cell)
{
    if (!cell.payload || cell.localSize == 0 || !page.page)
        return -1;
    // The record header lies in the local part, which lies on the page.
    const auto at_ = [](const uchar *p) { return reinterpret_cast<quintptr>(p); };
    const uchar *pageEnd = page.page + file.pageSize();
    // When the page lies in the file's data and runs past its end, as a short last page would, the
    // end is cut back to the data's end. Pages held elsewhere keep a full page size.
    if (at_(page.page) >= at_(file.data()) && at_(page.page) < at_(file.dataEnd())
        && at_(pageEnd) > at_(file.dataEnd()))
        pageEnd = file.dataEnd();
    // A payload that does not start on the page is not read.
    if (at_(cell.payload) < at_(page.page) || at_(cell.payload) >= at_(pageEnd))
        return -1;
    const uchar *end = cell.payload + std::min<qint64>(cell.localSize, pageEnd - cell.payload);
    quint64 headerLength = 0;
    int at = Sqlite3File::readVarint(headerLength, cell.payload, end);
    if (at == 0 || headerLength > quint64(end - cell.payload))
        return -1;
    int count = 0;
    // Serial types are counted up to the header length, and a type cut off by the header's end
    // gives -1. For example, header bytes 04 01 01 0f give length 4 and three values.
    while (quint64(at) < headerLength) {
        quint64 type = 0;
        const int n = Sqlite3File::readVarint(type, cell.payload + at, cell.payload + headerLength);
        if (n == 0)
            return -1;
        at += n;
        ++count;
    }
    return count;
}

bool imageMayHoldRows(const Sqlite3File &file, const Sqlite3File::_Page &page, int fewest, int most)
{
    // Index pages hold no table rows, so they are skipped.
    if (page.type == btree::kInteriorIndexPage || page.type == btree::kLeafIndexPage)
        return false;
    // Interior table pages, non-tree pages and empty leaves may still hold carvable bytes, so they
    // pass.
    if (page.type != btree::kLeafTablePage || page.cells.isEmpty())
        return true;
    // A leaf with cells passes as soon as one cell's value count lies within the list lengths.
    for (const uchar *cell : page.cells) {
        const int n = recordValueCount(file, page, file.readCell(page, cell));
        if (n >= fewest && n <= most)
            return true;
    }
    return false;
}
