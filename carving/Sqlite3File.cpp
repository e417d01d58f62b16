// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3File.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "ColumnRule.h"
#include "SqliteFileFormat.h"
#include "SqliteRecordBytes.h"

// The class's members are defined by what they read: opening, the header and
// pages here; the bounded byte readers in Sqlite3FileReaders.cpp; cells and
// records in Sqlite3FileRecords.cpp; b-tree walks in Sqlite3FileTrees.cpp;
// carving in Sqlite3FileCarving.cpp.

using namespace sqlitebytes;
using namespace sqliteformat;

Sqlite3File::Sqlite3File(const QString &path)
    : m_file(path)
{}

Sqlite3File::~Sqlite3File() = default;

// Any earlier mapping is released and every size reset first, so calling open again re-reads the
// file as it stands now.
void Sqlite3File::open()
{
    if (m_data) {
        m_file.unmap(const_cast<uchar *>(m_data));
        m_data = m_dataEnd = nullptr;
    }
    m_file.close();
    m_size = 0;
    m_pageSize = m_usableSize = 0;

    if (!m_file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("open %1 failed. %2").arg(m_file.fileName(), m_file.errorString()).toStdString());
    const qint64 size = m_file.size();
    // Qt cannot map nothing; an empty file simply has no page size.
    if (size > 0) {
        // The whole file is mapped read-only; m_data and m_dataEnd bound every later read of the
        // file's bytes.
        uchar *mapped = m_file.map(0, size);
        if (!mapped) {
            const QString error = m_file.errorString();
            // The error text is taken before close, which could replace it; the object is left
            // with no file open and no mapping.
            m_file.close();
            throw std::runtime_error(QStringLiteral("map %1 failed. %2").arg(m_file.fileName(), error).toStdString());
        }
        m_data = mapped;
        m_dataEnd = mapped + size;
        m_size = size;
    }

    int pageSize = 0;
    // The 16-bit field cannot hold 65536, so the format stores a code for it, mapped here to
    // kMaxPageSize; a file too short for the field gets size 0 and fails below.
    if (m_size >= dbheader::kPageSize + 2) {
        const int stored = be16(m_data + dbheader::kPageSize);
        pageSize = stored == dbheader::kPageSizeOf65536 ? kMaxPageSize : stored;
    }
    // A power of two has one bit set: 4096 & 4095 is 0, while 4000 & 3999 is not.
    const bool powerOfTwo = pageSize >= kMinPageSize && pageSize <= kMaxPageSize && (pageSize & (pageSize - 1)) == 0;
    // The reserved bytes at the end of each page are not usable: a 4096-byte page with 32 reserved
    // gives 4064.
    const int usable = pageSize - (m_size > dbheader::kReservedSpace ? m_data[dbheader::kReservedSpace] : 0);
    // On failure the object is put back to unopened, with no mapping and a page size of 0, so
    // every page reader returns nothing.
    if (!powerOfTwo || usable < kMinUsableSize) {
        m_file.unmap(const_cast<uchar *>(m_data));
        m_file.close();
        m_data = m_dataEnd = nullptr;
        m_size = 0;
        throw std::runtime_error("invalid page size.");
    }
    m_pageSize = pageSize;
    m_usableSize = usable;
}

// --- header ----------------------------------------------------------------

quint32 Sqlite3File::freelistTrunkPage() const
{
    // Page 1 is read through currentPage, so with committed log images the header of the latest
    // committed page 1 wins over the file's.
    qint64 len = 0;
    const uchar *first = currentPage(1, len);
    return first && len >= dbheader::kFirstFreelistTrunk + 4 ? be32(first + dbheader::kFirstFreelistTrunk) : 0;
}

quint32 Sqlite3File::freelistPageCount() const
{
    qint64 len = 0;
    const uchar *first = currentPage(1, len);
    return first && len >= dbheader::kFreelistPageCount + 4 ? be32(first + dbheader::kFreelistPageCount) : 0;
}

quint32 Sqlite3File::pageCount() const
{
    if (m_pageSize <= 0)
        return 0;
    // A page count committed in the log takes precedence; otherwise only whole pages count, so a
    // 10000-byte file of 4096-byte pages has 2.
    if (m_committedPageCount > 0)
        return m_committedPageCount;
    return static_cast<quint32>(std::min<qint64>(m_size / m_pageSize, std::numeric_limits<quint32>::max()));
}

// A pointer lies either in the file's mapping or in the buffer of log images; returning that
// region's bounds keeps readers from running from one into the other.
bool Sqlite3File::regionOf(const uchar *p, const uchar *&begin, const uchar *&end) const
{
    if (!p)
        return false;
    if (m_data && addr(p) >= addr(m_data) && addr(p) < addr(m_dataEnd)) {
        begin = m_data;
        end = m_dataEnd;
        return true;
    }
    const auto *images = reinterpret_cast<const uchar *>(m_images.constData());
    if (!m_images.isEmpty() && addr(p) >= addr(images) && addr(p) < addr(images + m_images.size())) {
        begin = images;
        end = images + m_images.size();
        return true;
    }
    return false;
}

qint64 Sqlite3File::pageOffsetOf(const uchar *p) const
{
    const uchar *begin = nullptr;
    const uchar *end = nullptr;
    if (m_pageSize <= 0 || !regionOf(p, begin, end))
        return 0;
    // Both regions hold whole pages back to back from their start, so the remainder is the offset
    // within the pointer's own page.
    return static_cast<qint64>(addr(p) - addr(begin)) % m_pageSize;
}

bool Sqlite3File::inMapping(const uchar *p) const
{
    const uchar *begin = nullptr;
    const uchar *end = nullptr;
    return regionOf(p, begin, end);
}

bool Sqlite3File::pageRange(qint64 pageNo, qint64 &start, qint64 &length) const
{
    // Here a partial last page counts: 10000 bytes of 4096-byte pages give 3 pages, the third 1808
    // bytes long.
    if (pageNo < 1 || m_pageSize <= 0 || pageNo - 1 >= (m_size + m_pageSize - 1) / m_pageSize)
        return false;
    start = (pageNo - 1) * m_pageSize;
    length = std::min<qint64>(m_pageSize, m_size - start);
    return length > 0;
}

const uchar *Sqlite3File::currentPage(qint64 pageNo, qint64 &length) const
{
    // m_currentImage is indexed by page number (slot 0 unused) and holds the committed image that
    // replaces that page, or -1 to read the file.
    if (pageNo >= 1 && pageNo < static_cast<qint64>(m_currentImage.size()) && m_currentImage[pageNo] >= 0) {
        length = m_pageSize;
        return reinterpret_cast<const uchar *>(m_images.constData()) + qint64(m_currentImage[pageNo]) * m_pageSize;
    }
    qint64 start = 0;
    if (!pageRange(pageNo, start, length))
        return nullptr;
    return m_data + start;
}

const uchar *Sqlite3File::pageAsOf(const uchar *origin, qint64 pageNo, qint64 &length) const
{
    // A pointer in the file has moment -1 and always reads the file's page; one in an image sees
    // the latest image of the page up to its moment. With images of page 5 at indices 2, 7 and 9
    // and moment 8, upper_bound finds 9 and the one before, 7, is returned.
    const int moment = momentOf(origin);
    if (moment >= 0 && pageNo >= 1 && pageNo <= std::numeric_limits<quint32>::max()) {
        const auto found = m_imagesOfPage.find(static_cast<quint32>(pageNo));
        if (found != m_imagesOfPage.end()) {
            const std::vector<int> &of = found->second;
            const auto after = std::upper_bound(of.begin(), of.end(), moment);
            if (after != of.begin()) {
                length = m_pageSize;
                return reinterpret_cast<const uchar *>(m_images.constData()) + qint64(*(after - 1)) * m_pageSize;
            }
        }
    }
    qint64 start = 0;
    if (!pageRange(pageNo, start, length))
        return nullptr;
    return m_data + start;
}

int Sqlite3File::momentOf(const uchar *p) const
{
    const auto *images = reinterpret_cast<const uchar *>(m_images.constData());
    if (m_pageSize <= 0 || m_images.isEmpty() || addr(p) < addr(images) || addr(p) >= addr(images + m_images.size()))
        return -1;
    const auto index = static_cast<size_t>((addr(p) - addr(images)) / m_pageSize);
    // The moment is the index of the last image of the pointer's transaction, so a page read from
    // an image sees the other pages written in that same transaction; an image past the recorded
    // ends is its own moment.
    return index < m_transactionEnd.size() ? m_transactionEnd[index] : static_cast<int>(index);
}

bool Sqlite3File::unusedAsOf(const uchar *origin, quint32 pageNo) const
{
    // The freelist is read once per moment and cached, so later questions about the same moment
    // are binary searches.
    const int moment = momentOf(origin);
    auto found = m_unusedPages.find(moment);
    if (found == m_unusedPages.end()) {
        UnusedPages unused;
        qint64 len = 0;
        const uchar *first = pageAsOf(origin, 1, len);
        if (first && len >= dbheader::kSize) {
            // The header's page count is valid where the version-valid-for
            // number says it was written with the change counter.
            if (be32(first + dbheader::kVersionValidFor) == be32(first + dbheader::kFileChangeCounter))
                unused.databasePages = be32(first + dbheader::kDatabaseSize);
            // A freelist names at most every page there is; trunks that loop
            // end it.
            const qint64 most = m_size / m_pageSize + m_imagePageNos.size();
            // Trunks already visited end the walk, and the size cap ends it when damaged trunks
            // keep naming new pages.
            std::unordered_set<quint32> trunks;
            for (quint32 next = be32(first + dbheader::kFirstFreelistTrunk);
                 next > 0 && qint64(unused.free.size()) <= most;) {
                if (!trunks.insert(next).second)
                    break;
                unused.free.push_back(next);
                qint64 trunkLen = 0;
                const uchar *t = pageAsOf(origin, next, trunkLen);
                if (!t || trunkLen < trunk::kLeaves)
                    break;
                // A trunk's leaf count is capped both by what the usable size allows and by what
                // fits on the page read.
                const qint64 capacity = std::min<qint64>(trunk::maxLeaves(m_usableSize),
                                                         (trunkLen - trunk::kLeaves) / trunk::kLeafPointerSize);
                const qint64 count = std::min<qint64>(be32(t + trunk::kLeafCount), capacity);
                for (qint64 i = 0; i < count; ++i)
                    unused.free.push_back(be32(t + trunk::kLeaves + trunk::kLeafPointerSize * i));
                next = be32(t + trunk::kNextTrunk);
            }
            // Sorted so that the lookup below can be a binary search.
            std::sort(unused.free.begin(), unused.free.end());
        }
        found = m_unusedPages.emplace(moment, std::move(unused)).first;
    }
    const UnusedPages &unused = found->second;
    // A page is unused when the freelist names it or when it lies past the database size the
    // header gives; a size of 0 (header not valid) rules out the second test.
    return std::binary_search(unused.free.begin(), unused.free.end(), pageNo)
        || (unused.databasePages > 0 && pageNo > unused.databasePages);
}

const uchar *Sqlite3File::pageEndOf(const uchar *p) const
{
    const uchar *begin = nullptr;
    const uchar *end = nullptr;
    if (!regionOf(p, begin, end))
        return nullptr;
    // The end is clipped to the region, so a short last page of the file ends at the file's end.
    const qint64 index = static_cast<qint64>(addr(p) - addr(begin)) / m_pageSize;
    return begin + std::min<qint64>((index + 1) * m_pageSize, end - begin);
}

// --- pages -----------------------------------------------------------------

Sqlite3File::_Page Sqlite3File::readPage(qint64 pageNo) const
{
    _Page r;
    if (pageNo < 1 || pageNo > std::numeric_limits<quint32>::max())
        return r;
    r.pageNo = static_cast<quint32>(pageNo);
    qint64 len = 0;
    // readPage gives the database as it stands, with committed images over the file; readFilePage
    // below gives the file's bytes alone.
    const uchar *page = currentPage(pageNo, len);
    if (!page)
        return r;
    return pageAt(page, len, r.pageNo);
}

Sqlite3File::_Page Sqlite3File::readFilePage(qint64 pageNo) const
{
    _Page r;
    if (pageNo < 1 || pageNo > std::numeric_limits<quint32>::max())
        return r;
    r.pageNo = static_cast<quint32>(pageNo);
    qint64 start = 0;
    qint64 len = 0;
    if (!pageRange(pageNo, start, len))
        return r;
    return pageAt(m_data + start, len, r.pageNo);
}

bool Sqlite3File::setPageImages(const QByteArray &pages, const QList<quint32> &pageNos, int committed,
                                quint32 committedPageCount, const QList<int> &transactionEnds)
{
    // All image state is cleared before checking the arguments, so a refused call leaves the
    // object reading the file alone.
    m_images.clear();
    m_imagePageNos.clear();
    m_currentImage.clear();
    m_imagesOfPage.clear();
    m_transactionEnd.clear();
    m_unusedPages.clear();
    m_committedPageCount = 0;
    if (!m_data || m_pageSize <= 0 || pages.size() != qint64(pageNos.size()) * m_pageSize || committed < 0
        || committed > pageNos.size())
        return false;
    m_images = pages;
    m_imagePageNos = pageNos;
    m_transactionEnd.reserve(static_cast<size_t>(pageNos.size()));
    for (int i = 0; i < pageNos.size(); ++i) {
        // Indices are appended in rising order, which the upper_bound in pageAsOf needs.
        m_imagesOfPage[pageNos[i]].push_back(i);
        // An end before the image or past the last is none.
        const int end = i < transactionEnds.size() ? transactionEnds[i] : i;
        // With four images and ends 2, 2, 2, 5, the first three end at 2 and the last, naming a
        // transaction past the last image, becomes its own end 3.
        m_transactionEnd.push_back(end >= i && end < pageNos.size() ? end : i);
    }
    // With nothing committed there is no current view: pages read as the file has them, though
    // older images stay readable by index and moment.
    if (committed == 0)
        return true;
    // Page numbers and the size come from the log and are bounded: a page
    // past the file's end exists only as an image, so the database cannot
    // be larger than the file and the committed images together.
    const qint64 filePages = m_size / m_pageSize;
    const qint64 bound = std::min<qint64>(filePages + committed, std::numeric_limits<quint32>::max());
    // A file of 10 pages with 3 committed images whose log claims 20 pages is bounded to 13; a log
    // without a size keeps the file's page count.
    const qint64 databasePages = committedPageCount > 0 ? std::min<qint64>(committedPageCount, bound) : filePages;
    m_currentImage.assign(static_cast<size_t>(databasePages) + 1, -1);
    for (int i = 0; i < committed; ++i) {
        const quint32 n = pageNos[i];
        // A page written twice in the committed part takes its later image, because the loop
        // overwrites the earlier index.
        if (n >= 1 && n <= databasePages)
            m_currentImage[n] = i;
    }
    // When the log gave no size, 0 keeps pageCount on the file's own size.
    m_committedPageCount = committedPageCount > 0 ? static_cast<quint32>(databasePages) : 0;
    return true;
}

// True only for the image currentPage would return for its page number, not for older or
// uncommitted images of it.
bool Sqlite3File::isCurrentImage(int index) const
{
    if (index < 0 || index >= m_imagePageNos.size())
        return false;
    const quint32 n = m_imagePageNos[index];
    return n < m_currentImage.size() && m_currentImage[n] == index;
}

// File pages whose bytes are not the database's current page: those a committed image replaces
// and, when the log gave a size, those past it; a partial last page is included.
QList<quint32> Sqlite3File::replacedFilePages() const
{
    QList<quint32> out;
    if (m_pageSize <= 0 || m_currentImage.empty())
        return out;
    const qint64 filePages = (m_size + m_pageSize - 1) / m_pageSize;
    for (qint64 n = 1; n <= filePages && n <= std::numeric_limits<quint32>::max(); ++n) {
        const bool replaced = n < static_cast<qint64>(m_currentImage.size()) && m_currentImage[n] >= 0;
        const bool beyond = m_committedPageCount > 0 && n > m_committedPageCount;
        if (replaced || beyond)
            out.append(static_cast<quint32>(n));
    }
    return out;
}

Sqlite3File::_Page Sqlite3File::readImage(int index) const
{
    if (index < 0 || index >= m_imagePageNos.size())
        return _Page();
    const auto *page = reinterpret_cast<const uchar *>(m_images.constData()) + qint64(index) * m_pageSize;
    return pageAt(page, m_pageSize, m_imagePageNos[index]);
}

Sqlite3File::_Page Sqlite3File::pageAt(const uchar *page, qint64 len, quint32 pageNo) const
{
    _Page r;
    r.pageNo = pageNo;
    r.page = page;
    // Page 1 begins with the database header, so its b-tree header follows it; a page no longer
    // than that has no tree data.
    const qint64 hdr = pageNo == 1 ? dbheader::kSize : 0;
    if (hdr >= len)
        return r;
    r.header = page + hdr;

    // These readers return 0 past len, so a truncated page reads as zeros instead of reading past
    // its end.
    const auto u8 = [&](qint64 off) -> quint32 { return off < len ? page[off] : 0; };
    const auto u16 = [&](qint64 off) -> quint32 { return off + 2 <= len ? be16(page + off) : 0; };
    const auto u32 = [&](qint64 off) -> quint32 { return off + 4 <= len ? be32(page + off) : 0; };

    r.type = static_cast<quint8>(u8(hdr + btree::kPageType));
    if (!r.isTreePage())
        return r;
    r.firstFreeblock = static_cast<int>(u16(hdr + btree::kFirstFreeblock));
    r.cellContentStart = static_cast<int>(u16(hdr + btree::kCellContentStart));
    // A stored 0 means 65536, which only a page of that size can reach.
    if (r.cellContentStart == 0 && m_pageSize == kMaxPageSize)
        r.cellContentStart = kMaxPageSize;
    r.fragmentedBytes = static_cast<quint8>(u8(hdr + btree::kFragmentedBytes));
    const qint64 array = hdr + (r.isLeaf() ? btree::kLeafHeaderSize : btree::kInteriorHeaderSize);
    r.rightChild = r.isLeaf() ? 0 : u32(hdr + btree::kRightMostPointer);

    // A count larger than the page can hold is damage: only the pointers
    // that lie on the page are read, and only those that point past the
    // array and into the page become cells.
    const qint64 fits = len > array ? (len - array) / btree::kCellPointerSize : 0;
    const qint64 count = std::min<qint64>(u16(hdr + btree::kCellCount), fits);
    const qint64 arrayEnd = array + btree::kCellPointerSize * count;
    r.cells.reserve(static_cast<int>(count));
    for (qint64 i = 0; i < count; ++i) {
        const qint64 off = u16(array + btree::kCellPointerSize * i);
        if (off >= arrayEnd && off < len)
            r.cells.append(page + off);
    }

    // Freeblocks lie in increasing order, each at least four bytes long; a
    // chain that goes back or leaves the page ends where it does.
    qint64 prev = arrayEnd - freeblock::kHeaderSize;
    for (qint64 w = r.firstFreeblock; w > 0;) {
        // Each next freeblock must start at least four bytes after the last, so a freeblock at 200
        // needs its successor at 204 or beyond; this keeps the offsets rising and ends a looping
        // chain.
        if (w < prev + freeblock::kHeaderSize || w + freeblock::kHeaderSize > len)
            break;
        r.freeblocks.append(page + w);
        prev = w;
        w = u16(w + freeblock::kNext);
    }
    return r;
}

Sqlite3File::_Trunk Sqlite3File::readFreelistTrunk(qint64 pageNo) const
{
    _Trunk t;
    if (pageNo < 1 || pageNo > std::numeric_limits<quint32>::max())
        return t;
    t.pageNo = static_cast<quint32>(pageNo);
    qint64 len = 0;
    // The trunk is read through currentPage, so a committed image of it wins over the file's page.
    t.page = currentPage(pageNo, len);
    if (!t.page)
        return t;
    t.nextTrunk = readBE32(t.page + trunk::kNextTrunk, t.page + len);
    const qint64 capacity = std::min<qint64>(
        trunk::maxLeaves(m_usableSize), len > trunk::kLeaves ? (len - trunk::kLeaves) / trunk::kLeafPointerSize : 0);
    // The offset of the count is kept within the page, so a page too short for it never makes the
    // bounded reader start past its end.
    const qint64 count =
        std::min<qint64>(readBE32(t.page + std::min<qint64>(trunk::kLeafCount, len), t.page + len), capacity);
    t.leaves.reserve(static_cast<int>(std::max<qint64>(count, 0)));
    for (qint64 i = 0; i < count; ++i)
        t.leaves.append(be32(t.page + trunk::kLeaves + trunk::kLeafPointerSize * i));
    return t;
}
