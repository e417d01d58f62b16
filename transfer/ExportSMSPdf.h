// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QPdfWriter>
#include <QString>

#include "AbsFormatExport.h"
#include "MessagePagePainter.h"
#include "_MsgMessage.h"

// A PDF file of A4 portrait pages at screen resolution with margins of 20
// points, laid out by MessagePagePainter. The file is opened and painting
// begins on construction.
//
// The writer paints into a file this object owns, so that a file that cannot
// be created or written (a full disk) shows as an error: begin throws when
// painting could not begin, end when the finished document did not reach the
// file. The error's text is the system's reason; the caller names the file.
class ExportSMSPdf : public AbsFormatExport<_MsgMessage>
{
public:
    // cancelled, when given, is asked within a long message too; once it
    // answers true, write stops the message where it is and throws the
    // worker's cancel (kWorkerCancelled).
    explicit ExportSMSPdf(const QString &path, WrappedText::Stop cancelled = WrappedText::Stop());
    ~ExportSMSPdf() override;

    void begin() override;
    void write(const _MsgMessage *message) override;
    void end() override;

    // The resolution pages are set up at, that of the screen as Qt's paint
    // devices take it (the one text is measured at). Safe on any thread.
    static int pageResolution();

private:
    QFile m_file;
    // Why the file could not be opened; reported by begin.
    QString m_openError;
    QPdfWriter m_writer;
    MessagePagePainter m_painter;
};
