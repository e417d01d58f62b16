// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportFile.h"

#include "Errors.h"

namespace
{

// Why writing failed. A write the system took only in part (a disk that
// filled up) leaves no error on the file: one byte more, written straight
// through, meets the full disk itself and brings its reason. The file is
// not kept after a failure, so the byte harms nothing.
QString failureReason(QFile &file)
{
    if (file.error() == QFileDevice::NoError && file.isOpen()) {
        file.write("\n", 1);
        file.flush();
    }
    return file.errorString();
}

} // namespace

void openExportFile(QFile &file, QTextStream &stream)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throwError(file.errorString());
    stream.setDevice(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(false);
}

void checkExportWrite(QFile &file, const QTextStream &stream)
{
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError)
        throwError(failureReason(file));
}

void closeExportFile(QFile &file, QTextStream &stream)
{
    if (!file.isOpen())
        return;
    stream.flush();
    const bool streamOk = stream.status() == QTextStream::Ok;
    const bool flushed = file.flush();
    // Closing forgets an error whose data left the buffer: the reason is
    // taken while the file is open.
    const QString reason = streamOk && flushed ? QString() : failureReason(file);
    file.close();
    if (!reason.isEmpty())
        throwError(reason);
    if (file.error() != QFileDevice::NoError)
        throwError(file.errorString());
}
