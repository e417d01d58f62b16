// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of every harness, one folder per harness under the
// folder given, from the fixture builders the tests use: real shapes of
// Manifest.plist, keybags, catalogues, file_relay archives, service
// messages, AFC replies and sms.db files, kept small so that every harness
// starts from the interesting structure rather than from nothing.
//
//   make_fuzz_seeds <corpus folder>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <stdexcept>

#include "BackupGenerator.h"
#include "BplistBuilder.h"
#include "CpioArchive.h"
#include "IOS5DbFixture.h"
#include "IOS6SmsDbFixture.h"
#include "LocalDbUpdateThread.h"
#include "OldLocalDbFixture.h"
#include "PlistNode.h"
#include "RealIOS5Files.h"
#include "ReleaseSmsDbWriter.h"
#include "Sqlite3DB.h"
#include "SqliteImage.h"

namespace
{

// The corpus root; main sets it before any seed function runs, and seed() writes every file under
// it.
QDir g_out;

// A literal with the NUL bytes inside it, without its terminator.
template <size_t N> QByteArray bytes(const char (&text)[N])
{
    // N counts the terminator the compiler adds, so N - 1 keeps every byte including inner NULs:
    // for ".\0..\0", N is 6 and the result is 5 bytes, where a plain C string would stop after 1.
    return QByteArray(text, qsizetype(N - 1));
}

void seed(const char *harness, const char *name, const QByteArray &bytes)
{
    // Makes the harness folder on each call; a second seed with the same harness and name
    // truncates and replaces the first.
    g_out.mkpath(QString::fromLatin1(harness));
    QFile f(g_out.filePath(QString::fromLatin1(harness) + QLatin1Char('/') + QString::fromLatin1(name)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a seed");
}

// Throws rather than returning empty bytes, so a fixture that left no file stops the run instead
// of writing an empty seed.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

PlistNode str(const char *text)
{
    return PlistNode::fromString(QString::fromUtf8(text));
}

PlistNode array(const QList<PlistNode> &items)
{
    // Items keep the order given, which is the order the binary and XML encoders see them in.
    PlistNode a = PlistNode::newArray();
    for (const PlistNode &i : items)
        a.arrayAppend(i);
    return a;
}

// --- property lists ------------------------------------------------------

const QByteArray kSampleXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>Name</key><string>Zo\xc3\xab's iPhone</string>\n"
    "  <key>Encrypted</key><true/>\n"
    "  <key>Count</key><integer>4294967301</integer>\n"
    "  <key>Ratio</key><real>0.25</real>\n"
    "  <key>Blob</key><data>AAEC/w==</data>\n"
    "  <key>Date</key><date>2013-05-06T07:08:09Z</date>\n"
    "  <key>List</key><array><string>a</string><integer>2</integer><dict><key>deep</key><false/></dict></array>\n"
    "</dict>\n</plist>\n";

void plistSeeds()
{
    seed("fuzz_plist", "sample-xml", kSampleXml);
    // Converted from the same XML, so the binary seed carries the same values in the other format.
    seed("fuzz_plist", "sample-binary", PlistNode::fromData(kSampleXml).toBinary());
    BplistBuilder b;
    // Each add call returns an object index; shared is used twice in the array and again as a
    // dictionary value, so several references in the binary list point to one object.
    const int shared = b.addAscii("shared");
    const int utf16 = b.addRaw(bytes("\x62\x00\xe9\x4e\x2d"));
    // The array also holds edge values: a negative fractional date, a very large real and a false.
    const int list = b.addArray({shared, shared, utf16, b.addDate(-0.5), b.addReal(1e300), b.addBool(false)});
    // The dictionary maps k to the list and l to the shared string, and build is given its index
    // as the top object.
    seed("fuzz_plist", "shared-objects-binary", b.build(b.addDict({b.addAscii("k"), b.addAscii("l")}, {list, shared})));
    // The participants of an iOS 5 iMessage conversation.
    seed("fuzz_plist", "participants-binary",
         IOS5DbFixture::participants({"+15550001", "friend@example.com"}, IOS5DbFixture::Binary));
}

// --- backups -------------------------------------------------------------

void backupSeeds()
{
    // One entry of each kind the generator offers: a folder, files in two domains, a link and a
    // file of an app domain.
    const QList<BackupGenerator::File> files = {
        BackupGenerator::folder("HomeDomain", "Library/SMS"),
        BackupGenerator::file("HomeDomain", "Library/SMS/sms.db", "SQLite format 3"),
        BackupGenerator::file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", QByteArray(40, 'a')),
        BackupGenerator::link("MediaDomain", "Media/link", "/var/mobile/Media/DCIM"),
        BackupGenerator::file("AppDomain-com.example.app", "Documents/notes.txt", "notes"),
    };
    struct Kind
    {
        const char *name;
        bool encrypted;
        bool binary;
    };
    // All four combinations of encryption and plist format, each written to Manifest.plist under
    // its own seed name.
    for (const Kind &k : {Kind{"plain-xml", false, false}, Kind{"plain-binary", false, true},
                          Kind{"encrypted-xml", true, false}, Kind{"encrypted-binary", true, true}}) {
        // Each backup goes to its own temporary folder, which is removed at the end of the
        // iteration, after its files have been read.
        QTemporaryDir dir;
        BackupGenerator::Options options;
        options.encrypted = k.encrypted;
        options.binaryPlist = k.binary;
        options.iterations = 10;
        const BackupGenerator::Result r = BackupGenerator::write(dir.path(), files, options);
        seed("fuzz_manifest_plist", k.name, readFile(dir.filePath("Manifest.plist")));
        // Only the XML runs give mbdb and keybag seeds; the binary runs would write to the same
        // names "plain" and "encrypted" and overwrite them.
        if (!k.binary)
            seed("fuzz_mbdb", k.encrypted ? "encrypted" : "plain", r.mbdb);
        if (k.encrypted && !k.binary)
            seed("fuzz_keybag", "unlocks", r.keybag.bytes);
    }
    // A class the password does not protect.
    seed("fuzz_keybag", "class-without-password", BackupGenerator::makeKeybag("secret", {{1, 2}, {3, 0}}, 10, 7).bytes);

    // Records with properties, none strings and empty strings.
    BackupGenerator::MbdbEntry e;
    e.domain = QByteArray("HomeDomain");
    e.path = QByteArray("Library/SMS/sms.db");
    // Twenty bytes, all 0x11.
    e.dataHash = QByteArray(20, '\x11');
    e.mode = BackupGenerator::FileMode;
    e.inode = 42;
    e.size = 15;
    e.protectionClass = 3;
    // The second property has no name and an empty value.
    e.properties = {{QByteArray("com.apple.assetsd.UUID"), QByteArray("1234")}, {std::nullopt, QByteArray()}};
    BackupGenerator::MbdbEntry folder;
    folder.domain = QByteArray("HomeDomain");
    folder.path = QByteArray("Library/SMS");
    folder.mode = BackupGenerator::FolderMode;
    // The folder's record comes before the file inside it.
    seed("fuzz_mbdb", "properties",
         BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(folder) + BackupGenerator::mbdbRecord(e));

    // Catalogues refused as damaged: a path that would read as another
    // record's when cut at its zero byte, and one stored file named twice.
    BackupGenerator::MbdbEntry cut = e;
    // Twenty bytes: the 18 of e's path, a zero byte and an x, so cutting at the zero byte gives
    // e's path exactly.
    cut.path = QByteArray("Library/SMS/sms.db\0x", 20);
    seed("fuzz_mbdb", "path-with-zero-byte",
         BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(e) + BackupGenerator::mbdbRecord(cut));
    seed("fuzz_mbdb", "one-file-twice",
         BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(e) + BackupGenerator::mbdbRecord(e));
}

// --- devices -------------------------------------------------------------

void archiveSeeds()
{
    using namespace CpioArchive;
    // Relative paths starting with "./": three folders and two files.
    const QList<Entry> usual = {folder("./var"), folder("./var/mobile"), folder("./var/mobile/Library/SMS"),
                                file("./var/mobile/Library/SMS/sms.db", "SQLite format 3"),
                                file("./var/mobile/Library/AddressBook/AddressBook.sqlitedb", "book")};
    seed("fuzz_file_relay_archive", "user-databases", write(usual));
    // The second argument true gives the gzip form of the same entries.
    seed("fuzz_file_relay_archive", "user-databases-gzip", write(usual, true));
    // A symlink and then a file beneath it, a fifo, a path that climbs out through "..", and an
    // absolute path.
    seed("fuzz_file_relay_archive", "links-fifos-and-escapes",
         write({special("./var/link", Entry::Symlink, "/etc"), file("./var/link/passwd", "x"),
                special("./var/fifo", Entry::Fifo), file("./var/../../outside", "x"), file("/abs", "y")}));
    QList<Entry> linked{folder("./var")};
    // Three names for one stored content.
    linked += hardLinked({"./var/a.db", "./var/b.db", "./var/c.db"}, "three names", 100);
    seed("fuzz_file_relay_archive", "hard-links", write(linked));
    // A few kilobytes that unpack to 16 MB.
    seed("fuzz_file_relay_archive", "expands-far",
         write({file("./var/mobile/Library/SMS/sms.db", QByteArray(16 << 20, '\0'))}, true));
}

// A 4-byte big-endian length and then the body; a 300-byte body gets the prefix 00 00 01 2C.
QByteArray framed(const PlistNode &message, bool binary)
{
    const QByteArray body = binary ? message.toBinary() : message.toXml().toUtf8();
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

void serviceSeeds()
{
    PlistNode query = PlistNode::newDict();
    query.dictSet("Request", str("QueryType"));
    query.dictSet("Type", str("com.apple.mobile.lockdown"));
    PlistNode value = PlistNode::newDict();
    value.dictSet("Key", str("ProductVersion"));
    value.dictSet("Value", str("6.1.2"));
    value.dictSet("Data", PlistNode::fromByteArray(QByteArray(8, '\x5a')));
    value.dictSet("Date", PlistNode::fromDateTime(QDateTime(QDate(2013, 3, 1), QTime(12, 0), Qt::UTC)));
    PlistNode ack = PlistNode::newDict();
    ack.dictSet("Status", str("Acknowledged"));
    // An XML frame and then a binary frame in one input, so a reader meets both formats in
    // sequence.
    seed("fuzz_service_message", "xml-then-binary", framed(query, false) + framed(value, true));
    seed("fuzz_service_message", "acknowledged", framed(ack, false));

    PlistNode exchange = array({str("DLMessageVersionExchange"), PlistNode::fromUInt(300), PlistNode::fromUInt(0)});
    PlistNode ready = array({str("DLMessageDeviceReady")});
    PlistNode payload = PlistNode::newDict();
    payload.dictSet("MessageName", str("Backup"));
    PlistNode process = array({str("DLMessageProcessMessage"), payload});
    PlistNode disconnect = array({str("DLMessageDisconnect"), str("___EmptyParameterString___")});
    // The process message is framed twice, so the input continues past the first request.
    seed("fuzz_device_link", "handshake-and-process",
         framed(exchange, true) + framed(ready, true) + framed(process, true) + framed(process, true));
    // The same exchange and ready messages in XML, ending with a disconnect whose parameter is a
    // string.
    seed("fuzz_device_link", "disconnect", framed(exchange, false) + framed(ready, false) + framed(disconnect, false));
}

QByteArray afcReply(quint64 operation, const QByteArray &parameters, const QByteArray &payload = QByteArray())
{
    // The reply header is 40 bytes: an 8-byte magic, then little-endian 64-bit fields at offsets
    // 8, 16, 24 and 32.
    QByteArray h(40, '\0');
    memcpy(h.data(), "CFA6LPAA", 8);
    // At offset 8 the whole length, at 16 the header plus parameters; le64(5) with no payload
    // gives 48 in both.
    qToLittleEndian<quint64>(quint64(40 + parameters.size() + payload.size()), h.data() + 8);
    qToLittleEndian<quint64>(quint64(40 + parameters.size()), h.data() + 16);
    qToLittleEndian<quint64>(quint64(0), h.data() + 24);
    qToLittleEndian<quint64>(operation, h.data() + 32);
    return h + parameters + payload;
}

QByteArray le64(quint64 v)
{
    QByteArray out(8, '\0');
    qToLittleEndian<quint64>(v, out.data());
    return out;
}

void afcSeeds()
{
    // NUL-terminated names one after another.
    const QByteArray names = bytes(".\0..\0DCIM\0a.jpg\0");
    // Key and value strings alternate, each ending in NUL; the adjacent literals join into one
    // array.
    const QByteArray info = bytes("st_size\0"
                                  "1234\0st_blocks\0"
                                  "8\0st_nlink\0"
                                  "1\0st_ifmt\0S_IFREG\0"
                                  "st_mtime\0"
                                  "1357000000000000000\0");
    // Six replies, one for each request fuzz_afc makes in its order: listing, information, open,
    // read, lock and close.
    seed("fuzz_afc", "listing-info-open-read",
         afcReply(2, QByteArray(), names) + afcReply(2, QByteArray(), info) + afcReply(14, le64(5))
             + afcReply(2, QByteArray(), "hello") + afcReply(1, le64(0)) + afcReply(1, le64(0)));
    // Three replies that differ only in their 8-byte parameter.
    seed("fuzz_afc", "errors", afcReply(1, le64(8)) + afcReply(1, le64(10)) + afcReply(1, le64(4)));
}

// --- message databases ---------------------------------------------------

QByteArray ios6Db(bool deleteSome)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        IOS6SmsDbFixture fx(path, IOS6SmsDbFixture::Device);
        keepDeletedBytes(fx.db(), 512);
        fx.begin();
        const qint64 ann = fx.addHandle("+15550001", "SMS", "us");
        const qint64 bo = fx.addHandle("bo@example.com", "iMessage");
        const qint64 one = fx.addChat("SMS;-;+15550001", "+15550001");
        const qint64 two = fx.addChat("iMessage;-;bo@example.com", "bo@example.com", "iMessage");
        fx.joinChatHandle(one, ann);
        fx.joinChatHandle(two, bo);
        // Even i goes to chat one from the SMS handle, odd i to chat two from the iMessage handle;
        // dates are 60 apart and i % 3 == 0 holds for 0 and 3.
        for (int i = 0; i < 6; ++i) {
            const qint64 chat = i % 2 ? two : one;
            const qint64 m = fx.addMessage(chat, i % 2 ? bo : ann, QStringLiteral("GUID-%1").arg(i),
                                           QStringLiteral("message number %1").arg(i), 380000000 + i * 60, i % 3 == 0,
                                           0, -1, i % 2 ? "iMessage" : "SMS");
            // The fifth message, in chat one, gets the only attachment.
            if (i == 4)
                fx.addAttachment(m, "ATT-1", "~/Library/SMS/Attachments/ab/01/IMG_0001.JPG", "image/jpeg");
        }
        fx.commit();
        // The deletes run after the commit, each on its own; the join rows go before their
        // messages.
        if (deleteSome) {
            fx.db().executeThrow("DELETE FROM chat_message_join WHERE message_id IN (2, 3)");
            fx.db().executeThrow("DELETE FROM message WHERE ROWID IN (2, 3)");
            fx.db().executeThrow("DELETE FROM handle WHERE ROWID = 2");
        }
    }
    return readFile(path);
}

QByteArray ios5Db(IOS5DbFixture::Layout layout, bool deleteSome)
{
    QTemporaryDir dir;
    QString path;
    {
        IOS5DbFixture fx(dir.path(), layout);
        path = fx.dbPath();
        keepDeletedBytes(fx.db(), 512);
        fx.begin();
        fx.addGroup(1, 1001, 3);
        fx.addMember(1, 1, "+15550001", "us");
        // Three SMS rows with rowids 1 to 3 in group 1, their flags 2 for odd i and 3 for even.
        for (int i = 1; i <= 3; ++i) {
            IOS5DbFixture::Sms s;
            s.rowid = i;
            s.groupId = 1;
            s.address = "+15550001";
            s.country = "us";
            s.date = 1357000000 + i * 60;
            s.flags = i % 2 ? 2 : 3;
            s.text = QStringLiteral("sms %1").arg(i);
            fx.addSms(s);
        }
        // Only the full layout adds the iMessage chat, the iMessage in row 4 and the MMS in row 5
        // with its two pieces.
        if (layout == IOS5DbFixture::Full) {
            fx.addMadridChat(1, "chat1", IOS5DbFixture::participants({"bo@example.com"}, IOS5DbFixture::Binary));
            IOS5DbFixture::IMessage m;
            m.rowid = 4;
            m.date = 380000000;
            m.handle = "bo@example.com";
            m.guid = "00000000-0000-0000-0000-000000000004";
            m.text = "imessage 4";
            fx.addIMessage(m);
            // An MMS with a text and a picture part.
            IOS5DbFixture::Mms mms;
            mms.rowid = 5;
            mms.date = 1357000400;
            mms.recipients = IOS5DbFixture::participants({"+15550001"}, IOS5DbFixture::Xml);
            mms.groupId = 1;
            mms.country = "us";
            fx.addMms(mms);
            const auto addPart = [&](qint64 rowid, qint64 partId, const char *type, const QByteArray &data,
                                     const char *contentId, const char *contentLoc) {
                IOS5DbFixture::Piece piece;
                piece.rowid = rowid;
                piece.messageId = mms.rowid;
                piece.partId = partId;
                piece.contentType = QString::fromLatin1(type);
                piece.data = data;
                piece.contentId = QString::fromLatin1(contentId);
                piece.contentLoc = QString::fromLatin1(contentLoc);
                fx.addPiece(piece);
            };
            // The text part holds data; the picture part below has part id 0 and no data.
            addPart(1, 1, "text/plain", "mms 5", "2", "text_0002.txt");
            addPart(2, 0, "image/jpeg", QByteArray(), "1", "IMG_0001.jpg");
        }
        fx.commit();
        // Deletes SMS row 2 and, in the full layout, the MMS together with its pieces.
        if (deleteSome) {
            fx.db().executeThrow("DELETE FROM message WHERE ROWID = 2");
            if (layout == IOS5DbFixture::Full) {
                fx.db().executeThrow("DELETE FROM message WHERE ROWID = 5");
                fx.db().executeThrow("DELETE FROM msg_pieces WHERE message_id = 5");
            }
        }
    }
    return readFile(path);
}

QByteArray oldLocalDb()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    {
        OldLocalDbFixture old(path, LocalDbUpdateThread::bodyKey());
        // Three messages to one number: a non-ASCII text, a plain one and one with a null QString
        // for text.
        old.add("+1 (555) 000-0001", QString::fromUtf8("Hello \xe2\x9c\x93"), "Ann", 1357000000, 0);
        old.add("+1 (555) 000-0001", "Bye", "Ann", 1357000060, 1);
        old.add("+1 (555) 000-0001", QString(), "Ann", 1357000120, 1);
        old.close();
    }
    return readFile(path);
}

// An input of fuzz_deleted_scans_with_log: the database's length, the
// database, its log.
QByteArray withLog(const QString &smsDb)
{
    // Both files must exist; readFile throws if the log is missing.
    const QByteArray db = readFile(smsDb);
    const QByteArray log = readFile(smsDb + QStringLiteral("-wal"));
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(db.size() >> (24 - 8 * i));
    return out + db + log;
}

// A few messages of a release in log mode, some deleted in one transaction
// (which rebuilds their page) and the log started again once, as a phone
// leaves it; the writer's connection is still open when the files are read.
QByteArray releaseWithLog(ReleaseSmsDbWriter::Release release)
{
    QTemporaryDir dir;
    // The writer keeps a log and a page size of 1024.
    ReleaseSmsDbWriter w(dir.path(), release, ReleaseSmsDbWriter::Wal, 1024);
    for (int i = 1; i <= 24; ++i) {
        ReleaseSmsDbWriter::Message m;
        // One message in four is an iMessage (i = 3, 7, 11 and so on); the others use one of three
        // numbers chosen by i % 3.
        m.iMessage = i % 4 == 3;
        m.address = m.iMessage ? QStringLiteral("friend@example.com") : QStringLiteral("+919876500%1").arg(i % 3);
        m.date = 400000000 + i * 97;
        m.fromMe = i % 2 == 0;
        // Texts vary in length from 10 to 49 letters, e.g. i = 12 gives 22 copies of 'm'.
        m.text = QStringLiteral("message %1 %2").arg(i).arg(QString(10 + i % 40, QChar(u'a' + i % 26)));
        // The counter is padded to four digits, so i = 7 gives 0007 at the start of the GUID.
        m.guid = QStringLiteral("5E2A%1-1B2C-4D3E-8F40-A1B2C3D4E5F6").arg(i, 4, 10, QLatin1Char('0'));
        w.addMessage(m);
        // The log starts again after the 12th message, midway through the 24.
        if (i == 12)
            w.restartLog();
    }
    // The five deletes fall in one batch.
    w.beginBatch();
    for (const int i : {3, 4, 9, 15, 20})
        w.deleteMessage(i);
    w.endBatch();
    return withLog(w.dbPath());
}

// A long message, on overflow pages, that the file holds whole and the log
// deleted, its overflow pages taken again by the messages after it.
QByteArray longMessageWithLog(ReleaseSmsDbWriter::Release release)
{
    QTemporaryDir dir;
    ReleaseSmsDbWriter w(dir.path(), release, ReleaseSmsDbWriter::Wal, 1024);
    const auto message = [](int i, int length) {
        ReleaseSmsDbWriter::Message m;
        m.address = QStringLiteral("+919876500%1").arg(i % 3);
        m.date = 400000000 + i * 97;
        m.fromMe = i % 2 == 0;
        m.text = QStringLiteral("message %1 %2").arg(i).arg(QString(length, QChar(u'a' + i % 26)));
        m.guid = QStringLiteral("5E2A%1-1B2C-4D3E-8F40-A1B2C3D4E5F6").arg(i, 4, 10, QLatin1Char('0'));
        return m;
    };
    for (int i = 1; i <= 8; ++i)
        w.addMessage(message(i, i == 4 ? 2500 : 20));
    // The log starts again before the delete, so the delete and the later messages are in the new
    // log only.
    w.restartLog();
    w.deleteMessage(4);
    for (int i = 9; i <= 10; ++i)
        w.addMessage(message(i, 1200));
    return withLog(w.dbPath());
}

void logSeeds()
{
    // Files of unknown terms, which a repacked source may leave out
    // (tests/support/real-ios5/SOURCE.md): then so is their seed.
    const QString whyAbsent = RealIOS5Files::whyAbsent();
    // An empty reason means the real files are present.
    if (whyAbsent.isEmpty()) {
        QTemporaryDir dir;
        seed("fuzz_deleted_scans_with_log", "real-ios5-phone", withLog(RealIOS5Files::copyInto(dir.path())));
    } else {
        std::fprintf(stderr, "seed real-ios5-phone left out: %s\n", qPrintable(whyAbsent));
    }
    seed("fuzz_deleted_scans_with_log", "ios5_1-deleted", releaseWithLog(ReleaseSmsDbWriter::IOS51));
    seed("fuzz_deleted_scans_with_log", "ios6-deleted", releaseWithLog(ReleaseSmsDbWriter::IOS6));
    seed("fuzz_deleted_scans_with_log", "ios5_1-long-deleted", longMessageWithLog(ReleaseSmsDbWriter::IOS51));
    seed("fuzz_deleted_scans_with_log", "ios6-long-deleted", longMessageWithLog(ReleaseSmsDbWriter::IOS6));
}

void databaseSeeds()
{
    // Each database is built once and its bytes shared by the harnesses that read that format.
    const QByteArray six = ios6Db(false);
    const QByteArray sixDeleted = ios6Db(true);
    seed("fuzz_ios6_sms_db", "device", six);
    seed("fuzz_ios6_deleted_scan", "deleted-rows", sixDeleted);
    seed("fuzz_sqlite_pages", "ios6-deleted-rows", sixDeleted);
    const QByteArray five = ios5Db(IOS5DbFixture::Full, false);
    seed("fuzz_ios5_sms_db", "full", five);
    seed("fuzz_ios5_sms_db", "before-imessage", ios5Db(IOS5DbFixture::BeforeIMessage, false));
    const QByteArray fiveDeleted = ios5Db(IOS5DbFixture::Full, true);
    seed("fuzz_ios5_deleted_scan", "deleted-rows", fiveDeleted);
    seed("fuzz_sqlite_pages", "ios5-deleted-rows", fiveDeleted);
    seed("fuzz_old_local_db", "three-messages", oldLocalDb());
}

} // namespace

int main(int argc, char **argv)
{
    // The application object exists before anything else, including the usage check.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // The folder argument is decoded with the local 8-bit encoding.
    g_out = QDir(QString::fromLocal8Bit(argv[1]));
    // The seeds are written in this order; an exception stops the run, and the seeds written
    // before it stay.
    try {
        plistSeeds();
        backupSeeds();
        archiveSeeds();
        serviceSeeds();
        afcSeeds();
        databaseSeeds();
        logSeeds();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
