// SPDX-License-Identifier: GPL-3.0-or-later
#include "SMSPrinter.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "MessagePagePainter.h"

namespace
{

PrintPreviewRunner &previewRunner()
{
    // A function-local static, built on first use; it holds an empty runner until one is set.
    static PrintPreviewRunner runner;
    return runner;
}

int runPreview(QPrintPreviewDialog &dialog)
{
    const PrintPreviewRunner &runner = previewRunner();
    // An empty runner falls back to the dialog's own modal exec().
    return runner ? runner(dialog) : dialog.exec();
}

} // namespace

PrintPreviewRunner setPrintPreviewRunner(PrintPreviewRunner runner)
{
    // The old runner is moved out before the new one takes its place, so the caller gets it back
    // to restore later.
    PrintPreviewRunner previous = std::move(previewRunner());
    previewRunner() = std::move(runner);
    return previous;
}

SMSPrinter::SMSPrinter(QObject *parent)
    : QObject(parent)
{}

void SMSPrinter::print(const QList<_MsgMessage *> &messages)
{
    // Kept in a member because the preview calls onPaintRequested whenever it needs the pages,
    // which is after this call has set up the dialog.
    m_messages = messages;

    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    printer.setOutputFormat(QPrinter::NativeFormat);
    // With no usable native printer, isValid() is false, and output goes to PDF instead.
    if (!printer.isValid())
        printer.setOutputFormat(QPrinter::PdfFormat);

    QPrintPreviewDialog dialog(&printer);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setModal(true);
    dialog.setWindowTitle(tr("IDS_PRINT_SMS"));
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &SMSPrinter::onPaintRequested);
    runPreview(dialog);
}

void SMSPrinter::onPaintRequested(QPrinter *printer)
{
    MessagePagePainter painter;
    // When begin fails, nothing is painted and the preview has no pages.
    if (!painter.begin(printer))
        return;
    for (const _MsgMessage *message : std::as_const(m_messages))
        painter.drawMessage(message);
}
