// SPDX-License-Identifier: GPL-3.0-or-later
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "EnglishTexts.h"
#include "ExportFileReader.h"
#include "ExportSMSPdf.h"
#include "MsgSetBuilder.h"
#include "PdfPages.h"
#include "SMSPrinter.h"
#include "WrappedText.h"

namespace
{

// Installs a preview runner for the life of the object.
class PreviewRunnerScope
{
public:
    // Installs the runner and keeps the one it replaced, which setPrintPreviewRunner returns. The
    // destructor puts that one back, so nested scopes unwind in reverse order.
    explicit PreviewRunnerScope(PrintPreviewRunner runner)
        : m_previous(setPrintPreviewRunner(std::move(runner)))
    {}
    ~PreviewRunnerScope() { setPrintPreviewRunner(std::move(m_previous)); }

private:
    PrintPreviewRunner m_previous;
};

// What the runner saw of the dialog and its printer. format keeps the printer's own output format,
// recorded before the runner switches it to PDF.
struct Seen
{
    int runs = 0;
    QString title;
    Qt::WindowModality modality = Qt::NonModal;
    bool modal = false;
    bool parentless = false;
    QPageLayout layout;
    int resolution = 0;
    QPrinter::OutputFormat format = QPrinter::NativeFormat;
    bool nativeValid = false;
};

// Records the dialog and its printer, then paints the preview into a PDF
// file the way printing to a file would.
PrintPreviewRunner recordAndPaint(Seen &seen, const QString &pdfPath)
{
    // seen is captured by reference and must outlive every run of the runner; pdfPath is copied
    // into it.
    return [&seen, pdfPath](QPrintPreviewDialog &dialog) {
        ++seen.runs;
        seen.title = dialog.windowTitle();
        seen.modality = dialog.windowModality();
        seen.modal = dialog.isModal();
        seen.parentless = dialog.parentWidget() == nullptr;
        QPrinter *printer = dialog.printer();
        seen.layout = printer->pageLayout();
        seen.resolution = printer->resolution();
        seen.format = printer->outputFormat();
        // Switched only after recording, so seen.format shows what the printer under test chose,
        // not what the runner forced.
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdfPath);
        // Emitting the signal makes whatever the printer under test connected to it paint into the
        // PDF file. 0 stands as the dialog's result.
        emit dialog.paintRequested(printer);
        return 0;
    };
}

TEST(SMSPrinterTest, PreviewSetUp)
{
    const EnglishTexts english;
    ASSERT_TRUE(english.loaded());
    QTemporaryDir dir;
    Seen seen;
    PreviewRunnerScope scope(recordAndPaint(seen, dir.filePath("p.pdf")));
    SMSPrinter printer;
    // An empty list still opens the preview once.
    printer.print({});

    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.title, QStringLiteral("Print SMS"));
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.parentless);
    EXPECT_EQ(seen.layout.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(seen.layout.orientation(), QPageLayout::Portrait);
    // Pages are laid out at the resolution text is measured at.
    EXPECT_EQ(seen.resolution, ExportSMSPdf::pageResolution());
    const QMarginsF margins = seen.layout.margins(QPageLayout::Point);
    // The exact 20-point margins are checked only for PDF output.
    if (seen.format == QPrinter::PdfFormat) {
        EXPECT_DOUBLE_EQ(margins.left(), 20);
        EXPECT_DOUBLE_EQ(margins.top(), 20);
        EXPECT_DOUBLE_EQ(margins.right(), 20);
        EXPECT_DOUBLE_EQ(margins.bottom(), 20);
    } else {
        // A real printer may widen margins to what it can reach.
        EXPECT_GE(margins.left(), 20);
    }
}

TEST(SMSPrinterTest, WithoutAPrinterThePreviewPrintsToPdf)
{
    // If a valid native printer exists, the PDF fallback cannot show, so the test skips.
    QPrinter probe(QPrinter::ScreenResolution);
    probe.setOutputFormat(QPrinter::NativeFormat);
    if (probe.isValid() && probe.outputFormat() == QPrinter::NativeFormat)
        GTEST_SKIP() << "a printer is installed";
    QTemporaryDir dir;
    Seen seen;
    PreviewRunnerScope scope(recordAndPaint(seen, dir.filePath("p.pdf")));
    SMSPrinter printer;
    printer.print({});
    EXPECT_EQ(seen.format, QPrinter::PdfFormat);
}

TEST(SMSPrinterTest, PaintsTheStoredMessages)
{
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1, "+15550001");
    b.handle(chat, 10, "+15550001", "Ann");
    QList<_MsgMessage *> messages;
    for (int i = 0; i < 60; ++i)
        messages.append(b.message(chat, i + 1, 400000000 + i, QStringLiteral("message %1").arg(i)));

    struct Case
    {
        const char *label;
        QList<_MsgMessage *> messages;
        int pages;
    };
    // Messages of one line each: a page holds those that start by
    // y = 1029 - (3 lines + 10), one every 3 lines + 40 from y = 20.
    const int line = textHeight(QStringLiteral("x"), 699);
    int perPage = 0;
    for (int y = 20; y + 3 * line + 10 <= 1029; y += 3 * line + 40)
        ++perPage;
    ASSERT_GT(perPage, 0);
    // Ceiling division; more than one page is required, or the sixty-message case would prove
    // nothing.
    const int pages = (int(messages.size()) + perPage - 1) / perPage;
    ASSERT_GT(pages, 1);
    // An empty list still makes one page.
    const QList<Case> cases = {{"empty: one page", {}, 1}, {"sixty", messages, pages}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("p.pdf");
        Seen seen;
        PreviewRunnerScope scope(recordAndPaint(seen, path));
        SMSPrinter printer;
        printer.print(c.messages);
        const QByteArray pdf = readExportedFile(path);
        EXPECT_TRUE(pdf.startsWith("%PDF-")) << c.label;
        EXPECT_EQ(pdfPages(pdf), c.pages) << c.label;
    }
}

TEST(SMSPrinterTest, RunnerIsRestored)
{
    int first = 0;
    int second = 0;
    // Each runner counts only its own runs, so the totals show which one was installed at each
    // print.
    PrintPreviewRunner a = [&first](QPrintPreviewDialog &) { return ++first; };
    PrintPreviewRunner b = [&second](QPrintPreviewDialog &) { return ++second; };
    {
        PreviewRunnerScope outer(a);
        {
            PreviewRunnerScope inner(b);
            // Inner scope: b is installed, so only second counts.
            SMSPrinter().print({});
        }
        // The inner scope's destructor has put a back, so this print counts in first.
        SMSPrinter().print({});
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
