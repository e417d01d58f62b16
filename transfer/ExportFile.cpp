// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool openOutputFile(QFile &file, QIODevice::OpenMode mode, QString *error)
{
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat st
    {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        *error = qt_error_string(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!file.open(fd, mode | QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

void openExportFile(QFile &file, QTextStream &stream)
{
    QString error;
    if (!openOutputFile(file, QIODevice::Text, &error))
        throwError(error);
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
