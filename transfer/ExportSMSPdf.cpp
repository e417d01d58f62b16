// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportSMSPdf.h"

#include <QImage>
#include <QPageSize>

#include "Errors.h"
#include "ExportFile.h"

int ExportSMSPdf::pageResolution()
{
    // A new image takes Qt's default resolution, the screen's; unlike the
    // screen itself it may be created on a worker thread.
    return QImage(1, 1, QImage::Format_Mono).logicalDpiX();
}

ExportSMSPdf::ExportSMSPdf(const QString &path, WrappedText::Stop cancelled)
    : m_file(path)
    , m_writer(&m_file)
{
    m_painter.setStopCheck(std::move(cancelled));
    m_writer.setResolution(pageResolution());
    m_writer.setPageSize(QPageSize(QPageSize::A4));
    m_writer.setPageOrientation(QPageLayout::Portrait);
    m_writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    QString error;
    if (openOutputFile(m_file, QIODevice::WriteOnly, &error))
        m_painter.begin(&m_writer);
    else
        m_openError = error;
}

ExportSMSPdf::~ExportSMSPdf()
{
    // The painter finishes the document into the file before either goes.
    if (m_painter.isActive())
        m_painter.end();
}

void ExportSMSPdf::begin()
{
    if (!m_openError.isEmpty())
        throwError(m_openError);
    if (!m_painter.isActive() || m_file.error() != QFileDevice::NoError)
        throwError(m_file.errorString());
}

void ExportSMSPdf::write(const _MsgMessage *message)
{
    m_painter.drawMessage(message);
    if (m_painter.stopped())
        throw kWorkerCancelled;
    if (m_file.error() != QFileDevice::NoError)
        throwError(m_file.errorString());
}

void ExportSMSPdf::end()
{
    if (!m_file.isOpen())
        throwError(m_file.errorString());
    const bool painted = m_painter.end();
    // The writer may have closed the file itself, flushing it then.
    const bool flushed = !m_file.isOpen() || m_file.flush();
    // Closing forgets an error whose data left the buffer.
    const QString reason = m_file.errorString();
    m_file.close();
    if (!painted || !flushed || m_file.error() != QFileDevice::NoError)
        throwError(m_file.error() != QFileDevice::NoError ? m_file.errorString() : reason);
}
