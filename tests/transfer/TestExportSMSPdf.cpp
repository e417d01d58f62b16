// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

#include "ExportFileReader.h"
#include "ExportSMSPdf.h"
#include "MsgSetBuilder.h"
#include "PdfPages.h"
#include "ThreadedSuite.h"
#include "ThrownText.h"
#include "WrappedText.h"

namespace
{

bool isCompletePdf(const QByteArray &pdf)
{
    // Trailing whitespace is trimmed first, so a file counts as complete only if it opens with the
    // PDF header and its last non-blank bytes are the end-of-file marker.
    return pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF");
}

// Same call order as for HTML, but the file is not read back, so the worker-thread test can run
// this in a thread and read the result afterwards.
void exportPdf(const QString &path, const QList<const _MsgMessage *> &messages)
{
    ExportSMSPdf pdf(path);
    pdf.begin();
    for (const _MsgMessage *m : messages)
        pdf.write(m);
    pdf.end();
}

LARKSPAN_THREADED_SUITE(ExportSMSPdfTest);

TEST(ExportSMSPdfTest, EmptyExportIsOneA4Page)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.pdf");
    exportPdf(path, {});
    const QByteArray pdf = readExportedFile(path);
    EXPECT_TRUE(isCompletePdf(pdf));
    EXPECT_EQ(pdfPages(pdf), 1);
    // A4 portrait in whole points.
    static const QRegularExpression box(QStringLiteral("/MediaBox \\[0 0 595(\\.0*)? 842(\\.0*)?\\]"));
    // The optional ".0..." groups accept both whole numbers and decimal forms of the same page
    // size.
    EXPECT_TRUE(box.match(QString::fromLatin1(pdf)).hasMatch());
}

TEST(ExportSMSPdfTest, PageBreaksFollowTextHeight)
{
    const QString text = QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq\nr\ns");
    // Line heights are measured at a width of 699, so the expected page count follows the measured
    // font rather than a fixed number. The assertion below checks that the 19-line text takes
    // exactly 19 lines.
    const int line = textHeight(QStringLiteral("x"), 699);
    ASSERT_EQ(textHeight(text, 699), 19 * line);
    // Each message: date and header of one line, 19 text lines.
    const int need = 21 * line + 10;
    const int advance = 21 * line + 40;
    int perPage = 0;
    // Example: a 20-point line gives need 430 and advance 460. Then y = 20 fits (450 ≤ 1029), y =
    // 480 fits (910), and y = 940 does not (1370), so two messages fit on a page.
    for (int y = 20; y + need <= 1029; y += advance)
        ++perPage;
    ASSERT_GE(perPage, 1);

    struct Case
    {
        int messages;
        int pages;
    };
    // These counts sit on both sides of each page boundary: exactly perPage still fits on one
    // page, and one more starts the next.
    const QList<Case> cases = {{1, 1}, {perPage, 1}, {perPage + 1, 2}, {3 * perPage, 3}, {3 * perPage + 1, 4}};
    for (const Case &c : cases) {
        MsgSetBuilder b;
        QList<const _MsgMessage *> messages;
        for (int i = 0; i < c.messages; ++i)
            messages.append(b.message(nullptr, i + 1, 0, text));
        QTemporaryDir dir;
        const QString path = dir.filePath("p.pdf");
        exportPdf(path, messages);
        const QByteArray pdf = readExportedFile(path);
        EXPECT_TRUE(isCompletePdf(pdf)) << c.messages;
        EXPECT_EQ(pdfPages(pdf), c.pages) << c.messages << " messages, " << perPage << " a page";
    }
}

TEST(ExportSMSPdfTest, WritesFromAWorkerThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("thread.pdf");
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1, "+15550001");
    b.handle(chat, 10, "+15550001", "Ann");
    const _MsgMessage *m = b.message(chat, 1, 400000000, "hello from a worker");
    QString error;
    // Any exception is caught inside the thread and kept as text, because one leaving the thread
    // function would end the process; an empty text then means the export raised nothing.
    QThread *worker = QThread::create([&] {
        try {
            exportPdf(path, {m});
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(error, QString());
    const QByteArray pdf = readExportedFile(path);
    EXPECT_TRUE(isCompletePdf(pdf));
    EXPECT_EQ(pdfPages(pdf), 1);
}

TEST(ExportSMSPdfTest, UnwritablePathFailsAtBegin)
{
    const QString path = unwritableExportPath("x.pdf");
    ExportSMSPdf pdf(path);
    EXPECT_THROW(pdf.begin(), std::runtime_error);
    // After a failed begin, end fails as well, and no file is left at the path.
    EXPECT_THROW(pdf.end(), std::runtime_error);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(ExportSMSPdfTest, FullDiskIsAnError)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    MsgSetBuilder b;
    _MsgMessage *m = b.message(nullptr, 1, 0, "text");
    ExportSMSPdf pdf("/dev/full");
    // The text compared is the system's message for a full device, exactly, with nothing added.
    EXPECT_EQ(thrownText([&] {
                  pdf.begin();
                  pdf.write(m);
                  pdf.end();
              }).toStdString(),
              "No space left on device");
}

TEST(ExportSMSPdfTest, DestroyedUnendedStillClosesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dropped.pdf");
    {
        MsgSetBuilder b;
        ExportSMSPdf pdf(path);
        pdf.begin();
        pdf.write(b.message(nullptr, 1, 0, "x"));
    }
    // The writer is dropped at the end of the block without end being called, yet the file on disk
    // must still be a whole PDF.
    EXPECT_TRUE(isCompletePdf(readExportedFile(path)));
}

} // namespace
