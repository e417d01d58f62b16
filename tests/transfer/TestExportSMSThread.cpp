// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <utility>

#include "EnglishTexts.h"
#include "ExportFileReader.h"
#include "ExportSMSThread.h"
#include "FileBytes.h"
#include "FileSizeLimit.h"
#include "MsgSetBuilder.h"
#include "RecordingProgress.h"
#include "SecondProcess.h"
#include "ThreadedSuite.h"

namespace
{

// The numeric format codes given to ExportSMSThread. Tests use "code < Pdf" to tell the
// single-file formats, Text and Csv, from the folder formats, so the order of these values
// matters.
enum Code {
    Text = 0,
    Csv = 1,
    Pdf = 2,
    Html = 3
};

// Every file and folder below root, relative, sorted; folders end in "/".
QStringList tree(const QString &root)
{
    // Hidden entries are listed too, so leftover ".part" files show up in any comparison. Example:
    // a root holding folder "a" with "b.txt" inside gives {"a/", "a/b.txt"}.
    QStringList list;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString rel = QDir(root).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            rel += QLatin1Char('/');
        list.append(rel);
    }
    list.sort();
    return list;
}

// The texts of the HTML entries of a file, in order.
QStringList htmlTexts(const QString &path)
{
    const QString page = QString::fromUtf8(readExportedFile(path));
    QStringList texts;
    const QString open = QStringLiteral("<div style=\"font-size:14px;\">");
    // Each entry's text lies between this opening tag and the next "</div>"; searching again from
    // at + 1 finds the following entry. Markup in message texts is escaped by the writer, so a
    // text cannot end its entry early.
    for (qsizetype at = page.indexOf(open); at >= 0; at = page.indexOf(open, at + 1)) {
        const qsizetype start = at + open.size();
        texts.append(page.mid(start, page.indexOf(QStringLiteral("</div>"), start) - start));
    }
    return texts;
}

// Each test starts with the program folder pointed at a path under its own temporary folder that
// does not exist, so no pictures are copied unless a test creates them. The writer count starts at
// 0, and TearDown puts back the values SetUp saved.
class ExportSMSThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // No picture folders unless a test makes them.
        m_previousProgramDir = setExportProgramDir(m_dir.filePath(QStringLiteral("program")));
        // Both setters return the value they replace, which is kept for TearDown; a count of 0
        // asks for the default.
        m_previousWriters = setExportWriterCount(0);
    }
    void TearDown() override
    {
        setExportWriterCount(m_previousWriters);
        setExportProgramDir(m_previousProgramDir);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs an export to the end and returns what the dialog was told.
    RecordingProgress &run(const QList<_MsgMessage *> &messages, const QString &output, int code, bool ascending = true,
                           int cancelAfterChecks = -1)
    {
        // Each call replaces the previous recorder, so a reference returned by an earlier call is
        // only usable until the next call.
        m_progress = std::make_unique<RecordingProgress>();
        // A negative count means no cancel is requested.
        if (cancelAfterChecks >= 0)
            m_progress->cancelAfterChecks(cancelAfterChecks);
        ExportSMSThread thread(messages, output, code, ascending, m_progress.get());
        // runWorker is expected to return true here even when the export is cancelled or fails;
        // the export's outcome is read from the recorder afterwards.
        EXPECT_TRUE(m_progress->runWorker(thread));
        return *m_progress;
    }

    QTemporaryDir m_dir;
    EnglishTexts m_english;
    QString m_previousProgramDir;
    int m_previousWriters = 0;
    // Owned by the fixture so that the reference run() returns outlives the thread object.
    std::unique_ptr<RecordingProgress> m_progress;
};

// Three conversations: Ann (two messages), a group, and a message without one.
struct ThreeChats
{
    // Ann's chat is dated 300 and the group 200. The group has a named and an unnamed member, so
    // it is named by its identifier. The messages are out of conversation order: Ann's two come
    // first and last.
    MsgSetBuilder b;
    QList<_MsgMessage *> messages;
    ThreeChats()
    {
        _MsgChat *ann = b.chat(1, "+15550001", 300);
        _MsgHandle *annHandle = b.handle(ann, 10, "+15550001", "Ann");
        _MsgChat *group = b.chat(2, "chat42", 200);
        _MsgHandle *bob = b.handle(group, 11, "+15550002", "Bob");
        b.handle(group, 12, "+15550003");
        messages = {b.message(ann, 100, 300, "ann late", annHandle), b.message(group, 101, 200, "group", bob),
                    b.message(nullptr, 102, 100, "lost"), b.message(ann, 103, 50, "ann early", annHandle)};
    }
};

LARKSPAN_THREADED_SUITE(ExportSMSThreadTest);

// Text and Csv write one file at exactly the output path, whatever its extension, ".doc" included.
// Pdf and Html make the path a folder with one file per conversation, and Html adds "files/" even
// when there are no pictures to copy.
TEST_F(ExportSMSThreadTest, FormatCodes)
{
    struct Case
    {
        const char *label;
        int code;
        QString output;
        QStringList files;
    };
    const QList<Case> cases = {
        {"text", Text, "out.txt", {"out.txt"}},
        {"text under a .doc name", Text, "out.doc", {"out.doc"}},
        {"csv", Csv, "out.csv", {"out.csv"}},
        {"pdf: one file per conversation",
         Pdf,
         "out-pdf",
         {"out-pdf/", "out-pdf/Ann (+15550001).pdf", "out-pdf/chat42.pdf", "out-pdf/unknown-chat.pdf"}},
        {"html: one file per conversation and the pictures folder",
         Html,
         "out-html",
         {"out-html/", "out-html/Ann (+15550001).html", "out-html/chat42.html", "out-html/files/",
          "out-html/unknown-chat.html"}},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ThreeChats data;
        RecordingProgress progress;
        // Each case has its own recorder rather than using run(), because each also uses its own
        // temporary folder.
        ExportSMSThread thread(data.messages, dir.filePath(c.output), c.code, true, &progress);
        ASSERT_TRUE(progress.runWorker(thread)) << c.label;
        EXPECT_EQ(progress.endings(), 1) << c.label;
        // All four messages count, including the one without a conversation.
        EXPECT_EQ(progress.successText(), QStringLiteral("Successfully exported 4 SMS.")) << c.label;
        EXPECT_EQ(tree(dir.path()), c.files) << c.label;
    }
}

TEST_F(ExportSMSThreadTest, ProgressPosts)
{
    ThreeChats data;
    RecordingProgress &progress = run(data.messages, path("p.csv"), Csv);
    const QList<RecordingProgress::Post> updates = progress.updates();
    ASSERT_GE(updates.size(), 2);
    // The first post sets only the text, with -1 as progress and an empty progress text.
    EXPECT_EQ(updates.first().text, QStringLiteral("Exporting SMS..."));
    EXPECT_EQ(updates.first().progress, -1);
    EXPECT_EQ(updates.first().progressText, QString());
    // Four messages: each changes the percentage, so each is posted.
    ASSERT_EQ(updates.size(), 5);
    // Four messages give 25 % each: 1/4 is 25, 2/4 is 50, and so on, with the count shown as "SMS:
    // i/4".
    const QList<int> percents = {25, 50, 75, 100};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(updates.at(i).text, QString()) << i;
        EXPECT_EQ(updates.at(i).progress, percents.at(i - 1)) << i;
        EXPECT_EQ(updates.at(i).progressText, QStringLiteral("SMS: %1/4").arg(i)) << i;
    }
    // Nothing may be posted once the end has been reported.
    EXPECT_EQ(progress.postsAfterEnd(), 0);
}

TEST_F(ExportSMSThreadTest, LargeExportPostsSparingly)
{
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1, "+15550001");
    b.handle(chat, 10, "+15550001");
    QList<_MsgMessage *> messages;
    for (int i = 0; i < 5000; ++i)
        messages.append(b.message(chat, i + 1, i, "x"));
    RecordingProgress &progress = run(messages, path("big.txt"), Text);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully exported 5000 SMS."));
    const QList<RecordingProgress::Post> updates = progress.updates();
    // A post per message would make 5000 posts; the bound of 202 shows that posts are not made for
    // every message.
    EXPECT_LE(updates.size(), 1 + 101 + 100);
    // The last post still reports the full count and 100.
    EXPECT_EQ(updates.last().progress, 100);
    EXPECT_EQ(updates.last().progressText, QStringLiteral("SMS: 5000/5000"));
}

TEST_F(ExportSMSThreadTest, TextAndCsvKeepTheOrderGiven)
{
    ThreeChats data;
    run(data.messages, path("o.csv"), Csv);
    const QList<QByteArray> lines = readExportedFile(path("o.csv")).split('\n');
    // Splitting on '\n' gives six pieces: the header line, the four rows in the order given, and
    // one piece after the last row.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines.at(1).endsWith(",ann late"));
    EXPECT_TRUE(lines.at(2).endsWith(",group"));
    EXPECT_TRUE(lines.at(3).endsWith(",lost"));
    EXPECT_TRUE(lines.at(4).endsWith(",ann early"));
}

TEST_F(ExportSMSThreadTest, HtmlIsOrderedByConversation)
{
    MsgSetBuilder b;
    // Chat dates: Ann's SMS chat is 500, her iMessage chat 900 and Bob's 700.
    _MsgChat *sms = b.chat(1, "+15550001", 500);
    b.handle(sms, 10, "+15550001", "Ann");
    // The same correspondent over iMessage: one conversation, one file.
    _MsgChat *imessage = b.chat(2, "+15550001", 900);
    // A different service with the same identifier and correspondent still ends up in the same
    // file as the SMS chat.
    imessage->service_name = "iMessage";
    b.handle(imessage, 11, "+15550001", "Ann");
    // Dated between Ann's two chats: it must not split them.
    _MsgChat *bob = b.chat(3, "+15550002", 700);
    b.handle(bob, 12, "+15550002", "Bob");
    const QList<_MsgMessage *> messages = {b.message(imessage, 1000, 900, "i late"), b.message(sms, 50, 100, "s early"),
                                           b.message(bob, 2000, 700, "bob"), b.message(imessage, 900, 400, "i middle"),
                                           b.message(sms, 60, 500, "s late")};
    struct Case
    {
        bool ascending;
        QStringList texts;
    };
    // Within the file, messages run by date across both chats (100, 400, 500, 900), and descending
    // reverses that order.
    const QList<Case> cases = {{true, {"s early", "i middle", "s late", "i late"}},
                               {false, {"i late", "s late", "i middle", "s early"}}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        RecordingProgress progress;
        ExportSMSThread thread(messages, dir.filePath("h"), Html, c.ascending, &progress);
        ASSERT_TRUE(progress.runWorker(thread));
        // There is no separate file for the iMessage chat: Ann's two chats form one conversation.
        EXPECT_EQ(tree(dir.filePath("h")), (QStringList{"Ann (+15550001).html", "Bob (+15550002).html", "files/"}));
        EXPECT_EQ(htmlTexts(dir.filePath("h/Ann (+15550001).html")), c.texts) << c.ascending;
    }
    // Ann's conversation is dated by its newest chat, after Bob's.
    QList<_MsgMessage *> sorted = messages;
    // Ann's conversation takes its newest chat date, 900, so Bob's at 700 comes first when
    // ascending and last when descending.
    sortByConversation(sorted, true);
    EXPECT_EQ(sorted.first()->text, QStringLiteral("bob"));
    sortByConversation(sorted, false);
    EXPECT_EQ(sorted.last()->text, QStringLiteral("bob"));
}

TEST_F(ExportSMSThreadTest, ConversationFileNames)
{
    MsgSetBuilder b;
    _MsgChat *named = b.chat(1, "+1");
    // The colon, quotes, angle brackets, slash and question mark are dropped while the spaces
    // stay, so this becomes "Work team ab".
    named->display_name = "Work: \"team\" <a/b>?";
    b.handle(named, 10, "+1");
    _MsgChat *unknown1 = b.chat(2, "one");
    _MsgChat *unknown2 = b.chat(3, "two");
    _MsgChat *forbidden = b.chat(4, "+4");
    // Every character here is dropped, leaving an empty name, which falls back to "unknown-chat",
    // the same as for no conversation at all.
    forbidden->display_name = "*?|";
    _MsgChat *group = b.chat(5, "chat77");
    b.handle(group, 11, "+2");
    b.handle(group, 12, "+3");
    _MsgChat *contact = b.chat(6, "+5");
    b.handle(contact, 13, "+5", "Zoë");
    _MsgChat *longName = b.chat(7, "+6");
    // Each é is two bytes in UTF-8, so 300 of them make 600 bytes. The cut keeps 100 characters,
    // which is 200 bytes, ending on a whole character.
    longName->display_name = QString(300, QChar(0x00E9));

    struct Case
    {
        const char *label;
        const _MsgChat *chat;
        QString base;
    };
    const QList<Case> cases = {
        {"forbidden characters removed", named, "Work team ab"},
        {"a chat without members", unknown1, "Unknown"},
        {"nothing left of the name", forbidden, "unknown-chat"},
        {"a group by its identifier", group, "chat77"},
        {"a contact with its number", contact, QStringLiteral("Zoë (+5)")},
        {"no conversation", nullptr, "unknown-chat"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(conversationFileBase(c.chat), c.base) << c.label;
    const QString cut = conversationFileBase(longName);
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_EQ(cut, QString(100, QChar(0x00E9)));

    // Two conversations of one name get two files.
    const QList<_MsgMessage *> messages = {b.message(unknown1, 1, 10, "first"), b.message(unknown2, 2, 20, "second"),
                                           b.message(named, 3, 30, "third")};
    // Both member-less chats are "Unknown": the one dated first keeps the plain name and the other
    // gets "(1)".
    run(messages, path("names"), Html);
    // "Unknown(1).html" sorts before "Unknown.html" because '(' comes before '.'.
    EXPECT_EQ(tree(path("names")), (QStringList{"Unknown(1).html", "Unknown.html", "Work team ab.html", "files/"}));
    EXPECT_EQ(htmlTexts(path("names/Unknown.html")) + htmlTexts(path("names/Unknown(1).html")),
              (QStringList{"first", "second"}));
}

TEST_F(ExportSMSThreadTest, SameLastDateNeverInterleaves)
{
    MsgSetBuilder b;
    _MsgChat *a = b.chat(1, "aaa", 100);
    b.handle(a, 10, "aaa");
    _MsgChat *z = b.chat(2, "zzz", 100);
    b.handle(z, 11, "zzz");
    QList<_MsgMessage *> messages;
    // Even i goes to "zzz" and odd i to "aaa", so the list alternates between the two
    // conversations.
    for (int i = 0; i < 6; ++i)
        messages.append(b.message(i % 2 ? a : z, i + 1, 10 * i, QStringLiteral("m%1").arg(i)));
    run(messages, path("ties"), Pdf);
    EXPECT_EQ(tree(path("ties")), (QStringList{"aaa.pdf", "zzz.pdf"}));

    QList<_MsgMessage *> sorted = messages;
    sortByConversation(sorted, true);
    QStringList order;
    for (const _MsgMessage *m : sorted)
        order.append(m->text);
    // Both chats are last dated 100, so the identifier decides and "aaa" comes first. Each
    // conversation's messages stay together, in date order.
    EXPECT_EQ(order, (QStringList{"m1", "m3", "m5", "m0", "m2", "m4"}));
}

TEST_F(ExportSMSThreadTest, CompareByChat)
{
    MsgSetBuilder b;
    // "OLD" and "old" are the same identifier apart from letter case, yet they have different chat
    // dates.
    _MsgChat *old = b.chat(1, "OLD", 100);
    _MsgChat *oldLower = b.chat(2, "old", 300);
    _MsgChat *recent = b.chat(3, "new", 200);
    _MsgChat *tie = b.chat(4, "tie", 200);
    _MsgMessage *o1 = b.message(old, 1, 50);
    // o2 has the larger rowid, 100, but the earlier date, 10, and still comes before o1.
    _MsgMessage *o2 = b.message(oldLower, 100, 10);
    _MsgMessage *r = b.message(recent, 2, 5);
    _MsgMessage *t = b.message(tie, 3, 1);
    // Its own date, 99999, does not matter: a message without a chat is compared as if its
    // conversation's last date were 0.
    _MsgMessage *none = b.message(nullptr, 4, 99999);
    struct Case
    {
        const char *label;
        const _MsgMessage *a;
        const _MsgMessage *b;
        bool less;
    };
    // In "older conversation first", o1 is ranked by its own chat's date, 100, even though "old"
    // with the same identifier is dated 300, later than recent's 200.
    const QList<Case> cases = {
        {"same identifier in another case: message order", o2, o1, true},
        {"same identifier, reversed", o1, o2, false},
        {"older conversation first", o1, r, true},
        {"newer conversation later", r, o1, false},
        {"same last date: by identifier", r, t, true},
        {"same last date, reversed", t, r, false},
        {"no conversation counts as last date 0", none, o1, true},
        {"irreflexive", r, r, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareByChat(c.a, c.b), c.less) << c.label;
        // The descending comparison with its arguments swapped must give the same answer in every
        // case, the irreflexive one included.
        EXPECT_EQ(compareByChatDescending(c.b, c.a), c.less) << c.label;
    }
}

TEST_F(ExportSMSThreadTest, UnknownFormatCode)
{
    writeWholeFile(path("keep.txt"), "old");
    ThreeChats data;
    // Code 7 is none of the four formats.
    RecordingProgress &progress = run(data.messages, path("keep.txt"), 7);
    EXPECT_EQ(progress.errorText(), QStringLiteral("not support export format."));
    EXPECT_EQ(progress.endings(), 1);
    EXPECT_EQ(readExportedFile(path("keep.txt")), QByteArray("old"));
    // The file at the output path keeps its old contents, and no part file or any other entry is
    // left beside it.
    EXPECT_EQ(tree(m_dir.path()), (QStringList{"keep.txt"}));

    // The code is examined per message: with none, nothing is wrong.
    RecordingProgress &empty = run({}, path("keep.txt"), 7);
    // With no messages the unknown code is never looked at, so the run succeeds with a count of 0.
    EXPECT_EQ(empty.successText(), QStringLiteral("Successfully exported 0 SMS."));
}

TEST_F(ExportSMSThreadTest, EmptyList)
{
    struct Case
    {
        int code;
        QString output;
        QStringList tree;
    };
    // An empty Text or Csv export leaves no file at all, while Pdf and Html still leave the output
    // folder.
    const QList<Case> cases = {
        {Text, "e.txt", {}}, {Csv, "e.csv", {}}, {Pdf, "e-pdf", {"e-pdf/"}}, {Html, "e-html", {"e-html/"}}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        RecordingProgress progress;
        ExportSMSThread thread({}, dir.filePath(c.output), c.code, true, &progress);
        ASSERT_TRUE(progress.runWorker(thread));
        EXPECT_EQ(progress.successText(), QStringLiteral("Successfully exported 0 SMS.")) << c.code;
        EXPECT_EQ(tree(dir.path()), c.tree) << c.code;
    }
}

TEST_F(ExportSMSThreadTest, CancelIntoANewFolderLeavesNothing)
{
    const int codes[] = {Text, Csv, Pdf, Html};
    for (int code : codes) {
        QTemporaryDir dir;
        ThreeChats data;
        RecordingProgress progress;
        // The cancel comes at the third read of the flag, part way through the four messages.
        progress.cancelAfterChecks(3);
        // For Text and Csv the test makes "new" itself and expects it to stay. For Pdf and Html
        // the run creates "new/deeper" and must remove both levels on cancel.
        const QString output = dir.filePath(code < Pdf ? "new/out.file" : "new/deeper/out");
        if (code < Pdf) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath("new")));
        }
        ExportSMSThread thread(data.messages, output, code, true, &progress);
        ASSERT_TRUE(progress.runWorker(thread));
        EXPECT_EQ(progress.endings(), 0) << code;
        // A cancelled run reports no ending and a result of -1.
        EXPECT_EQ(progress.result(), -1) << code;
        EXPECT_EQ(tree(dir.path()), code < Pdf ? QStringList{"new/"} : QStringList{}) << code;
    }
}

// The PDF of one 5 MB message took minutes and could not be cancelled in
// between; shrunk: the flag is read within a long message too, and a cancel
// there leaves nothing.
TEST_F(ExportSMSThreadTest, APdfExportIsCancelledWithinALongMessage)
{
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1, "+15550001", 300);
    // One message of 20000 characters in a single chat.
    _MsgMessage *m = b.message(chat, 1, 300, QString(20000, QLatin1Char('k')));
    // The first read comes before the message; every later one within it.
    RecordingProgress &progress = run({m}, path("long-pdf"), Pdf, true, 1);
    EXPECT_EQ(progress.endings(), 0);
    // More than one read of the flag shows that it is read while this one message is being
    // written. The folder the run made is gone afterwards.
    EXPECT_GT(progress.cancelChecks(), 1);
    EXPECT_FALSE(QFileInfo::exists(path("long-pdf")));
}

TEST_F(ExportSMSThreadTest, CancelIntoAnExistingFolderKeepsWhatItHeld)
{
    const QString out = path("existing");
    // An earlier export's folder holding the user's notes, an older file of Ann's conversation and
    // an older picture.
    ASSERT_TRUE(QDir().mkpath(out + "/files"));
    writeWholeFile(out + "/notes.txt", "mine");
    writeWholeFile(out + "/Ann (+15550001).html", "older export");
    writeWholeFile(out + "/files/picture.png", "older picture");
    // Pictures the run copies from the program folder, one of them named like the older picture.
    ASSERT_TRUE(QDir().mkpath(path("program/bubble")));
    writeWholeFile(path("program/bubble/picture.png"), "new picture");
    writeWholeFile(path("program/bubble/other.png"), "other");
    const QStringList before = tree(out);

    ThreeChats data;
    // Two conversations are written, the third is cancelled.
    RecordingProgress &progress = run(data.messages, out, Html, true, 3);
    EXPECT_EQ(progress.endings(), 0);
    // Cancelled at the third read, the run commits nothing, and the tree is as it was before.
    EXPECT_EQ(tree(out), before);
    EXPECT_EQ(readExportedFile(out + "/notes.txt"), QByteArray("mine"));
    EXPECT_EQ(readExportedFile(out + "/Ann (+15550001).html"), QByteArray("older export"));
    EXPECT_EQ(readExportedFile(out + "/files/picture.png"), QByteArray("older picture"));

    // Run to the end, the older export is replaced; the user's own files stay.
    RecordingProgress &done = run(data.messages, out, Html);
    // A full run replaces Ann's older file and adds the others, while the user's notes stay.
    EXPECT_EQ(done.successText(), QStringLiteral("Successfully exported 4 SMS."));
    EXPECT_EQ(tree(out),
              (QStringList{"Ann (+15550001).html", "chat42.html", "files/", "files/other.png", "files/picture.png",
                           "notes.txt", "unknown-chat.html"}));
    // Ann's messages are in date order, 50 then 300.
    EXPECT_EQ(htmlTexts(out + "/Ann (+15550001).html"), (QStringList{"ann early", "ann late"}));
    // An existing picture is not overwritten by a copy of the same name, while other.png, new
    // here, is copied.
    EXPECT_EQ(readExportedFile(out + "/files/picture.png"), QByteArray("older picture"));
}

TEST_F(ExportSMSThreadTest, CancelKeepsAnOlderSingleFile)
{
    writeWholeFile(path("old.csv"), "older export");
    ThreeChats data;
    // Cancelled at the second read of the flag.
    RecordingProgress &progress = run(data.messages, path("old.csv"), Csv, true, 2);
    EXPECT_EQ(progress.endings(), 0);
    // No part file is left beside the older file.
    EXPECT_EQ(tree(m_dir.path()), (QStringList{"old.csv"}));
    EXPECT_EQ(readExportedFile(path("old.csv")), QByteArray("older export"));

    run(data.messages, path("old.csv"), Csv);
    // A finished run replaces the file, which then starts with the CSV header line.
    EXPECT_TRUE(readExportedFile(path("old.csv")).startsWith("date,send,person,number,content\n"));
}

TEST_F(ExportSMSThreadTest, ErrorRemovesOnlyWhatTheRunWrote)
{
    const QString out = path("blocked");
    // A folder where a conversation's file would go: that file cannot take its name.
    ASSERT_TRUE(QDir().mkpath(out + "/chat42.pdf"));
    // The blocking folder and the user's notes stay, while the other conversations' files written
    // by this run are removed.
    writeWholeFile(out + "/notes.txt", "mine");
    ThreeChats data;
    RecordingProgress &progress = run(data.messages, out, Pdf);
    EXPECT_EQ(progress.endings(), 1);
    // The error names the file that could not take its name.
    EXPECT_TRUE(progress.errorText().contains(QStringLiteral("chat42.pdf"))) << qPrintable(progress.errorText());
    EXPECT_EQ(tree(out), (QStringList{"chat42.pdf/", "notes.txt"}));
}

TEST_F(ExportSMSThreadTest, UnwritableOutputIsAnError)
{
    ThreeChats data;
    // An output file that cannot be written ends the run with an error and no success text.
    RecordingProgress &file = run(data.messages, unwritableExportPath("x.txt"), Text);
    EXPECT_EQ(file.endings(), 1);
    EXPECT_FALSE(file.errorText().isEmpty());
    EXPECT_EQ(file.successText(), QString());

    writeWholeFile(path("plain"), "a file, not a folder");
    // Html output is given the path of an existing file. The run cannot make its folder there and
    // leaves the file as it was.
    RecordingProgress &folder = run(data.messages, path("plain"), Html);
    EXPECT_EQ(folder.endings(), 1);
    EXPECT_FALSE(folder.errorText().isEmpty());
    EXPECT_EQ(readExportedFile(path("plain")), QByteArray("a file, not a folder"));
}

TEST_F(ExportSMSThreadTest, PictureFolders)
{
    struct Case
    {
        const char *label;
        bool bubble;
        bool emoji;
        QStringList tree;
    };
    // Files directly in "bubble" are copied flat into "files/", but its subfolder "nested" is not.
    // An "emoji" folder is copied as "emoji/" next to it.
    const QList<Case> cases = {
        {"none", false, false, {"chat.html", "files/"}},
        {"bubbles: files only, no sub-folders", true, false, {"chat.html", "files/", "files/a.png", "files/b.png"}},
        {"emoji", false, true, {"chat.html", "emoji/", "emoji/e415.png", "files/"}},
    };
    for (const Case &c : cases) {
        QTemporaryDir program;
        if (c.bubble) {
            ASSERT_TRUE(QDir().mkpath(program.filePath("bubble/nested")));
            writeWholeFile(program.filePath("bubble/a.png"), "a");
            writeWholeFile(program.filePath("bubble/b.png"), "b");
            writeWholeFile(program.filePath("bubble/nested/c.png"), "c");
        }
        if (c.emoji) {
            ASSERT_TRUE(QDir().mkpath(program.filePath("emoji")));
            writeWholeFile(program.filePath("emoji/e415.png"), "e");
        }
        // This replaces the program folder set in SetUp; TearDown still restores the one saved
        // before the test.
        setExportProgramDir(program.path());
        MsgSetBuilder b;
        // Two members make the chat a group, named by its identifier "chat".
        _MsgChat *chat = b.chat(1, "chat");
        b.handle(chat, 1, "+1");
        b.handle(chat, 2, "+2");
        QTemporaryDir dir;
        RecordingProgress progress;
        ExportSMSThread thread({b.message(chat, 1, 0, "x")}, dir.filePath("out"), Html, true, &progress);
        ASSERT_TRUE(progress.runWorker(thread));
        EXPECT_EQ(tree(dir.filePath("out")), c.tree) << c.label;
    }
}

// Every file below root with its bytes; a PDF's creation date, the one thing
// that differs between two runs, is masked.
QMap<QString, QByteArray> contents(const QString &root)
{
    // Each PDF carries its creation time, which is masked so that files from separate runs compare
    // equal.
    static const QRegularExpression date(QStringLiteral("/CreationDate \\(D:[^)]*\\)"));
    QMap<QString, QByteArray> files;
    for (const QString &rel : tree(root)) {
        if (rel.endsWith(QLatin1Char('/')))
            continue;
        QByteArray bytes = readExportedFile(QDir(root).filePath(rel));
        if (rel.endsWith(QLatin1String(".pdf")))
            bytes = QString::fromLatin1(bytes).replace(date, QStringLiteral("/CreationDate (masked)")).toLatin1();
        files.insert(rel, bytes);
    }
    return files;
}

// The "n" of every "Messages: n/total" progress post, in order.
QList<int> progressCounts(const RecordingProgress &progress)
{
    QList<int> counts;
    // Anchored, so only progress texts of exactly this form count; the opening post, whose
    // progress text is empty, is skipped.
    static const QRegularExpression count(QStringLiteral("^SMS: (\\d+)/\\d+$"));
    for (const RecordingProgress::Post &p : progress.updates()) {
        const QRegularExpressionMatch m = count.match(p.progressText);
        if (m.hasMatch())
            counts.append(m.captured(1).toInt());
    }
    return counts;
}

// Strictly rising message counts and percentages that never fall.
void expectRising(const RecordingProgress &progress, const char *label)
{
    const QList<int> counts = progressCounts(progress);
    // Each count must be larger than the one before; an equal count would mean a message was
    // posted twice.
    for (qsizetype i = 1; i < counts.size(); ++i)
        EXPECT_LT(counts.at(i - 1), counts.at(i)) << label << " at " << i;
    // Percentages may repeat but never fall.
    const QList<int> values = progress.progressValues();
    for (qsizetype i = 1; i < values.size(); ++i)
        EXPECT_LE(values.at(i - 1), values.at(i)) << label << " at " << i;
}

// Conversations whose file names clash: five chats shown as "Family", one as
// "family", one whose name loses a slash, three without members ("Unknown")
// and two groups, given interleaved. Chat n is dated n * 100, so the export
// order is the chats' order; each has messages "<n>-0", "<n>-1", ...
struct ClashingChats
{
    MsgSetBuilder b;
    QList<_MsgMessage *> messages;
    QStringList files;        // expected, in export order
    QList<QStringList> texts; // of each file

    explicit ClashingChats(int perChat = 3)
    {
        struct Chat
        {
            const char *identifier;
            const char *displayName;
            int members;
            const char *file;
        };
        // A single-member chat takes its display name. Names equal apart from letter case share
        // one counter, so "family" becomes "family(3)", and "Fam/ily" loses its slash and becomes
        // "Family(4)". Member-less chats count separately as "Unknown", and both groups keep their
        // identifiers.
        const QList<Chat> chats = {
            {"+1001", "Family", 1, "Family"},     {"+1002", "Family", 1, "Family(1)"},
            {"chat1", nullptr, 2, "chat1"},       {"+1003", "Family", 1, "Family(2)"},
            {"+1004", "family", 1, "family(3)"},  {"+1005", nullptr, 0, "Unknown"},
            {"+1006", "Fam/ily", 1, "Family(4)"}, {"+1007", nullptr, 0, "Unknown(1)"},
            {"CHAT1x", nullptr, 3, "CHAT1x"},     {"+1008", "Family", 1, "Family(5)"},
            {"+1009", nullptr, 0, "Unknown(2)"},  {"+1010", "FAMILY", 1, "FAMILY(6)"},
        };
        QList<_MsgChat *> made;
        qint64 handleId = 100;
        for (int c = 0; c < chats.size(); ++c) {
            // Chat n, counting from 1, is dated n * 100, so the export order is the order of this
            // list.
            _MsgChat *chat = b.chat(c + 1, QString::fromLatin1(chats.at(c).identifier), (c + 1) * 100);
            if (chats.at(c).displayName)
                chat->display_name = QString::fromLatin1(chats.at(c).displayName);
            for (int m = 0; m < chats.at(c).members; ++m, ++handleId)
                b.handle(chat, handleId, QStringLiteral("+2%1").arg(handleId));
            made.append(chat);
            files.append(QString::fromLatin1(chats.at(c).file));
            texts.append(QStringList());
        }
        qint64 key = 1;
        for (int i = 0; i < perChat; ++i) {
            // Each round runs from the last chat to the first, so the messages interleave all
            // chats in reverse order.
            for (int c = int(made.size()) - 1; c >= 0; --c) {
                const QString text = QStringLiteral("%1-%2").arg(c + 1).arg(i);
                // Chat n's messages are dated n * 100 - perChat + i. With perChat 3, chat 2's are
                // 197, 198 and 199: before its own chat date and after chat 1's.
                messages.append(b.message(made.at(c), key++, (c + 1) * 100 - perChat + i, text));
                texts[c].append(text);
            }
        }
    }

    // The expected entries of the output folder: each file with its extension, plus "files/" for
    // Html, sorted like tree().
    QStringList tree(const QString &ext, bool html) const
    {
        QStringList list;
        for (const QString &f : files)
            list.append(f + ext);
        if (html)
            list.append(QStringLiteral("files/"));
        list.sort();
        return list;
    }
};

TEST_F(ExportSMSThreadTest, ManyWritersKeepNamesOrderAndBytes)
{
    struct Case
    {
        const char *label;
        int code;
        int writers;
    };
    // The one-writer case of each format comes first, so its bytes are recorded before the other
    // writer counts are compared with them. 16 writers is more than the 12 conversations.
    const QList<Case> cases = {
        {"html, one writer", Html, 1}, {"html, six writers", Html, 6}, {"html, more writers than chats", Html, 16},
        {"pdf, one writer", Pdf, 1},   {"pdf, six writers", Pdf, 6},   {"pdf, default writers", Pdf, 0},
    };
    QMap<int, QMap<QString, QByteArray>> single; // of each format, with one writer
    for (const Case &c : cases) {
        // 12 conversations of 4 messages each make the 48 checked below.
        ClashingChats data(4);
        setExportWriterCount(c.writers);
        QTemporaryDir dir;
        const QString out = dir.filePath("out");
        RecordingProgress progress;
        ExportSMSThread thread(data.messages, out, c.code, true, &progress);
        ASSERT_TRUE(progress.runWorker(thread)) << c.label;
        EXPECT_EQ(progress.successText(), QStringLiteral("Successfully exported 48 SMS.")) << c.label;
        EXPECT_EQ(progress.endings(), 1) << c.label;
        const bool html = c.code == Html;
        EXPECT_EQ(tree(out), data.tree(html ? ".html" : ".pdf", html)) << c.label;
        if (html) {
            for (int i = 0; i < data.files.size(); ++i)
                EXPECT_EQ(htmlTexts(QDir(out).filePath(data.files.at(i) + ".html")), data.texts.at(i))
                    << c.label << " " << qPrintable(data.files.at(i));
        }
        expectRising(progress, c.label);
        EXPECT_EQ(progressCounts(progress).last(), 48) << c.label;

        const QMap<QString, QByteArray> files = contents(out);
        if (c.writers == 1)
            single.insert(c.code, files);
        else
            EXPECT_TRUE(files == single.value(c.code)) << c.label << ": not the bytes of one writer";
    }
    // A writer count of 0 asks for the default, which lies between 1 and 8.
    setExportWriterCount(0);
    EXPECT_GE(exportWriterCount(), 1);
    EXPECT_LE(exportWriterCount(), 8);
}

TEST_F(ExportSMSThreadTest, CancelWhileManyWriteLeavesNothingStaged)
{
    // 12 conversations of 5 messages: every message reads the flag once.
    struct Case
    {
        const char *label;
        int code;
        int checksBeforeCancel;
    };
    // Twelve conversations of five messages give 60 reads: 0 cancels before any message, and 59
    // cancels at the last one.
    const QList<Case> cases = {
        {"pdf, before the first message", Pdf, 0},
        {"pdf, in the first conversations", Pdf, 7},
        {"pdf, half way", Pdf, 30},
        {"pdf, at the last message", Pdf, 59},
        {"html, half way", Html, 30},
        {"html, at the last message", Html, 59},
    };
    // Four writers for every case, set once here.
    setExportWriterCount(4);
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString out = dir.filePath("existing");
        ASSERT_TRUE(QDir().mkpath(out));
        writeWholeFile(out + "/notes.txt", "mine");
        // An older export under a name this run also uses; it must survive the cancel with its
        // contents.
        writeWholeFile(out + "/Family(1).pdf", "older export");
        writeWholeFile(out + "/Family(1).html", "older export");
        const QStringList before = tree(out);

        ClashingChats data(5);
        RecordingProgress progress;
        progress.cancelAfterChecks(c.checksBeforeCancel);
        ExportSMSThread thread(data.messages, out, c.code, true, &progress);
        ASSERT_TRUE(progress.runWorker(thread)) << c.label;
        EXPECT_EQ(progress.endings(), 0) << c.label;
        EXPECT_EQ(progress.successText(), QString()) << c.label;
        EXPECT_EQ(tree(out), before) << c.label;
        EXPECT_EQ(readExportedFile(out + "/Family(1).pdf"), QByteArray("older export")) << c.label;
        expectRising(progress, c.label);
        // Only messages read before the cancel can have been counted.
        const QList<int> counts = progressCounts(progress);
        if (!counts.isEmpty()) {
            // Each message reads the flag once, so no count posted can exceed the number of reads
            // before the cancel.
            EXPECT_LE(counts.last(), c.checksBeforeCancel) << c.label;
        }
    }
}

TEST_F(ExportSMSThreadTest, ErrorInALaterConversationWhileEarlierOnesAreWritten)
{
    // Conversations of 4 short messages, except the long ones named in the
    // case: files past the limit cannot be written. The run must report
    // the first long one's error, claim none of the messages after it and
    // leave none of its files.
    struct Case
    {
        const char *label;
        int code;
        int writers;
        QList<int> longOnes; // positions in export order
    };
    const QList<Case> cases = {
        {"html: a late conversation fails while the first are written", Html, 4, {9}},
        {"html: the earlier of two failures counts", Html, 4, {6, 10}},
        {"html: one writer", Html, 1, {6, 10}},
        {"pdf: a late conversation fails while the first are written", Pdf, 4, {8}},
        {"pdf: the earlier of two failures counts", Pdf, 6, {5, 11}},
    };
    for (const Case &c : cases) {
        MsgSetBuilder b;
        QList<_MsgMessage *> messages;
        // After the loop a 13th entry, the total, is added, so firstOf.at(firstLong + 1) exists
        // even for the last conversation.
        QList<int> firstOf; // the index of each conversation's first message
        // Each long message repeats the sentence twelve times, with the message number in front of
        // each copy.
        const QString longText = QStringLiteral("%1 the quick brown fox jumps over the lazy dog, ").repeated(12);
        qint64 key = 1;
        for (int conv = 0; conv < 12; ++conv) {
            _MsgChat *chat = b.chat(conv + 1, QStringLiteral("+300%1").arg(conv), (conv + 1) * 1000);
            b.handle(chat, conv + 1, QStringLiteral("+300%1").arg(conv));
            firstOf.append(int(messages.size()));
            const bool isLong = c.longOnes.contains(conv);
            // Of two long ones the earlier is longer, so that the later one
            // tends to fail first.
            const bool longer = isLong && conv == c.longOnes.first() && c.longOnes.size() > 1;
            // A long conversation has 150 messages, or 450 if it is the earlier of two long ones;
            // short ones have 4.
            const int count = longer ? 450 : isLong ? 150 : 4;
            for (int i = 0; i < count; ++i) {
                const QString text = isLong ? longText.arg(i) : QStringLiteral("short %1").arg(i);
                // Conversation k's messages are dated from k * 1000 and its chat at (k + 1) *
                // 1000, so the export order follows k.
                messages.append(b.message(chat, key++, conv * 1000 + i, text));
            }
        }
        firstOf.append(int(messages.size()));

        // The limit: between the largest short file and the smallest long
        // one, as written without a limit.
        setExportWriterCount(c.writers);
        // A first run without a limit measures the size of every conversation's file.
        qint64 largestShort = 0;
        qint64 smallestLong = std::numeric_limits<qint64>::max();
        {
            QTemporaryDir free;
            RecordingProgress progress;
            ExportSMSThread thread(messages, free.filePath("out"), c.code, true, &progress);
            ASSERT_TRUE(progress.runWorker(thread)) << c.label;
            ASSERT_EQ(progress.endings(), 1) << c.label;
            const QStringList files = QDir(free.filePath("out")).entryList(QDir::Files, QDir::Name);
            ASSERT_EQ(files.size(), 12) << c.label;
            for (int conv = 0; conv < 12; ++conv) {
                const QString name = QStringLiteral("+300%1").arg(conv) + (c.code == Pdf ? ".pdf" : ".html");
                const qint64 size = QFileInfo(free.filePath("out/" + name)).size();
                if (c.longOnes.contains(conv))
                    smallestLong = qMin(smallestLong, size);
                else
                    largestShort = qMax(largestShort, size);
            }
        }
        // The long files must be more than twice the largest short one, leaving room for a limit
        // between them.
        ASSERT_LT(largestShort * 2, smallestLong) << c.label;

        const QString out = path("limited");
        ASSERT_TRUE(QDir().mkpath(out));
        writeWholeFile(out + "/notes.txt", "mine");
        const QStringList before = tree(out);
        RecordingProgress progress;
        {
            // Example: with a largest short file of 3000 bytes and a smallest long one of 10000,
            // the limit is 6500, so every short file fits and every long one overruns. The limit
            // holds only within this block.
            FileSizeLimit limit(rlim_t(largestShort + smallestLong) / 2);
            ASSERT_TRUE(limit.isSet());
            ExportSMSThread thread(messages, out, c.code, true, &progress);
            ASSERT_TRUE(progress.runWorker(thread)) << c.label;
        }
        EXPECT_EQ(progress.endings(), 1) << c.label;
        EXPECT_EQ(progress.successText(), QString()) << c.label;
        // For Html the error must name the first long conversation's file under its chosen name;
        // for Pdf it only needs to be some error.
        const int firstLong = c.longOnes.first();
        // An HTML file that cannot be written is named in the error.
        if (c.code == Html)
            EXPECT_TRUE(progress.errorText().contains(QStringLiteral("/+300%1.html").arg(firstLong)))
                << c.label << ": " << qPrintable(progress.errorText());
        else
            EXPECT_FALSE(progress.errorText().isEmpty()) << c.label;
        // Only the user's notes remain.
        EXPECT_EQ(tree(out), before) << c.label;
        expectRising(progress, c.label);
        const QList<int> counts = progressCounts(progress);
        ASSERT_FALSE(counts.isEmpty()) << c.label;
        // Everything before the failing conversation was written and counted;
        // nothing after it was.
        EXPECT_GE(counts.last(), firstOf.at(firstLong)) << c.label;
        // The last count reached at least the failing conversation's first message but not the
        // next conversation's. So every earlier conversation was counted and nothing after it was.
        EXPECT_LT(counts.last(), firstOf.at(firstLong + 1)) << c.label;
    }
}

// A file that cannot be written (here: past the size limit, as on a full
// disk) is named as the user chose it, never by the name it is staged
// under, and the system's reason follows: also when the disk fills up in the
// middle of a write, which the system then takes only in part.
TEST_F(ExportSMSThreadTest, AFileThatCannotBeWrittenIsNamedAsChosenWithTheReason)
{
    // named is appended to the output path for the folder formats and left empty for the
    // single-file ones.
    struct Case
    {
        const char *label;
        int code;
        const char *output;
        const char *named; // the file named in the error, below the output path for PDF and HTML
        rlim_t limit;
        bool many;
    };
    // A 64-byte limit fails at once. A limit of 20000 bytes with 2000 messages lets part of the
    // file be written before a write is only partly accepted.
    const Case cases[] = {
        {"text", Text, "big.txt", "", 64, false},
        {"csv", Csv, "big.csv", "", 64, false},
        {"csv filling up mid-way", Csv, "big.csv", "", 20000, true},
        {"text filling up mid-way", Text, "big.txt", "", 20000, true},
        {"html", Html, "big-html", "/unknown-chat.html", 64, false},
        {"pdf", Pdf, "big-pdf", "/unknown-chat.pdf", 64, false},
    };
    ThreeChats few;
    MsgSetBuilder b;
    QList<_MsgMessage *> many;
    _MsgChat *chat = b.chat(1, "+15550001", 300);
    // 2000 messages of about forty characters, all in one chat.
    for (int i = 0; i < 2000; ++i)
        many.append(b.message(chat, i + 1, i, QStringLiteral("message %1 of a conversation long enough").arg(i)));
    for (const Case &c : cases) {
        const QString out = path(QLatin1String(c.output));
        RecordingProgress progress;
        {
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.isSet());
            ExportSMSThread thread(c.many ? many : few.messages, out, c.code, true, &progress);
            ASSERT_TRUE(progress.runWorker(thread)) << c.label;
        }
        EXPECT_EQ(progress.endings(), 1) << c.label;
        // The error gives the path as chosen, never a staging name, followed by the system's
        // reason.
        EXPECT_EQ(progress.errorText().toStdString(),
                  QStringLiteral("can not write %1. File too large").arg(out + QLatin1String(c.named)).toStdString())
            << c.label;
        // Nothing remains at the output path, neither a file nor a folder.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.label;
    }
}

// ---------------------------------------------------------------------------
// An export killed half way, as no handler hears: the test runner started
// again as a second process exports as told and kills itself at a chosen
// read of the cancelled flag.

const char kExportChildVariable[] = "LARKSPAN_TEST_EXPORT_CHILD";

// Sixty messages in six conversations, the same in every process.
struct SixChats
{
    // Built the same way in every process, so the child's export and the parent's reference have
    // the same messages and the same flag reads. Odd-numbered messages carry a handle, even ones
    // none.
    MsgSetBuilder b;
    QList<_MsgMessage *> messages;
    SixChats()
    {
        for (int c = 1; c <= 6; ++c) {
            const QString number = QStringLiteral("+1555000%1").arg(c);
            _MsgChat *chat = b.chat(c, number, 1000 * c);
            _MsgHandle *h = b.handle(chat, 10 + c, number, QStringLiteral("Friend %1").arg(c));
            for (int m = 0; m < 10; ++m)
                messages << b.message(chat, 100 * c + m, 1000 * c + m, QStringLiteral("message %1 of %2").arg(m).arg(c),
                                      m % 2 ? h : nullptr);
        }
    }
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(ExportSMSThreadChild, kIsTheSecondRunner);

// Not a test of its own: the body of the second process.
TEST(ExportSMSThreadChild, ExportAsTold)
{
    // In the normal suite the variable is unset and this test is skipped.
    if (qEnvironmentVariableIsEmpty(kExportChildVariable))
        GTEST_SKIP() << "runs only as the second process of another test";
    // The job is four lines: the output path, the format code, the read of the flag at which to
    // die, and the program folder.
    const QStringList job = QString::fromUtf8(qgetenv(kExportChildVariable)).split(QLatin1Char('\n'));
    ASSERT_EQ(job.size(), 4);
    setExportProgramDir(job.at(3));
    // One writer, so the flag reads come in a fixed order and the kill lands at the same point
    // every time.
    setExportWriterCount(1);
    EnglishTexts english;
    SixChats data;
    const int killAt = job.at(2).toInt();
    RecordingProgress progress;
    // SIGKILL cannot be handled, so the process dies with its part files in place and no cleanup
    // runs.
    progress.setCheckWatcher([killAt](int reads) {
        if (reads == killAt)
            ::raise(SIGKILL);
    });
    ExportSMSThread thread(data.messages, job.at(0), job.at(1).toInt(), true, &progress);
    // The result is not checked, because the run is not expected to come back.
    progress.runWorker(thread);
}

class ExportSMSThreadKillTest : public ExportSMSThreadTest
{};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(ExportSMSThreadKillTest, kStartsASecondRunner);

// The next export of the same file or folder leaves exactly what an export
// that was never cut short leaves: the killed one's part files are gone, and
// the next one used the plain part names.
TEST_F(ExportSMSThreadKillTest, AnExportKilledHalfWayLeavesNothingOnceTheNextHasRun)
{
    SixChats data;
    // Csv stands for the single-file formats and Html for the folder ones.
    for (const auto &[code, name] : {std::pair{int(Csv), "out.csv"}, std::pair{int(Html), "out-html"}}) {
        SCOPED_TRACE(name);
        const QString reference = path(QStringLiteral("reference/") + QLatin1String(name));
        QDir().mkpath(path(QStringLiteral("reference")));
        // An export run to the end, whose tree the later one must match; it also gives the number
        // of flag reads.
        RecordingProgress &whole = run(data.messages, reference, code);
        ASSERT_EQ(whole.result(), 1) << whole.errorText().toStdString();
        const int checks = whole.cancelChecks();
        // More than ten reads, so killing at half of them stops the child well inside the export.
        ASSERT_GT(checks, 10);

        const QString folder = path(QStringLiteral("killed-") + QString::number(code));
        QDir().mkpath(folder);
        const QString output = QDir(folder).filePath(QLatin1String(name));
        auto child = startSecondProcess(
            QStringLiteral("ExportSMSThreadChild.ExportAsTold"), kExportChildVariable,
            QStringList({output, QString::number(code), QString::number(checks / 2), path(QStringLiteral("program"))})
                .join(QLatin1Char('\n'))
                .toUtf8());
        // Waits up to 120 seconds; a crash exit confirms the child died by the signal rather than
        // by finishing.
        ASSERT_TRUE(child->waitForFinished(120000));
        ASSERT_EQ(child->exitStatus(), QProcess::CrashExit);
        // Without a part file left behind, the test would show nothing about cleanup.
        ASSERT_TRUE(tree(folder).join(QLatin1Char(' ')).contains(QLatin1String(".part")))
            << "the killed export left no part file: " << tree(folder).join(QLatin1Char(' ')).toStdString();

        RecordingProgress &next = run(data.messages, output, code);
        ASSERT_EQ(next.result(), 1) << next.errorText().toStdString();
        // The same names as the reference, so no part file of the killed run is left.
        EXPECT_EQ(tree(folder), tree(path(QStringLiteral("reference"))));
        for (const QString &file : tree(folder)) {
            if (file.endsWith(QLatin1Char('/')))
                continue;
            EXPECT_EQ(readExportedFile(QDir(folder).filePath(file)),
                      readExportedFile(path(QStringLiteral("reference/")) + file))
                << file.toStdString();
        }
        // Both formats share one reference folder, so it is emptied before the next one runs.
        QDir(path(QStringLiteral("reference"))).removeRecursively();
    }
}

} // namespace
