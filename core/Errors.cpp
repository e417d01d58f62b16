// SPDX-License-Identifier: GPL-3.0-or-later
#include "Errors.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

namespace
{

// Characters of a name a message shows whole; a longer one loses its middle.
constexpr qsizetype kShownNameLength = 160;

// Translates in the "Errors" context, the same one QT_TRANSLATE_NOOP marks the sentences below
// with, so that the marked sentences are the ones found at run time.
QString trText(const char *source)
{
    return QCoreApplication::translate("Errors", source);
}

} // namespace

void throwError(const QString &text)
{
    // toStdString gives UTF-8, the encoding localDatabaseFailureText and errorHtml read back with
    // fromUtf8.
    throw std::runtime_error(text.toStdString());
}

void throwCannotCreate(const QString &target, const QString &reason)
{
    throwError(QStringLiteral("can not create %1. %2").arg(target, reason));
}

QString elidedName(const QString &name)
{
    if (name.size() <= kShownNameLength)
        return name;
    // With 160 shown characters, head is 80 and tail is 160 - 80 - 3 = 77, so the result with
    // "..." is at most 160 long: a name of 300 keeps its first 80 and last 77.
    const qsizetype head = kShownNameLength / 2;
    const qsizetype tail = kShownNameLength - head - 3;
    // Never half of a character outside the basic plane.
    qsizetype headEnd = head;
    // A head ending on a high surrogate drops it rather than split the pair, so the result is one
    // shorter.
    if (name.at(headEnd - 1).isHighSurrogate())
        --headEnd;
    qsizetype tailStart = name.size() - tail;
    // Likewise a tail starting on a low surrogate skips it.
    if (name.at(tailStart).isLowSurrogate())
        ++tailStart;
    return name.left(headEnd) + QStringLiteral("...") + name.mid(tailStart);
}

QString databaseFailureText(const QString &database, const QString &failure)
{
    // SQLite's own words for these failures, whatever a caller put before.
    struct Known
    {
        const char *sqlite;
        const char *sentence;
    };
    static const Known known[] = {
        {"attempt to write a readonly database",
         QT_TRANSLATE_NOOP("Errors",
                           "%1 cannot be changed: the file or its folder is read-only. Make both "
                           "writable for you, then try again.")},
        {"database or disk is full",
         QT_TRANSLATE_NOOP("Errors",
                           "%1 cannot be written: the disk is full. Free some space on it, then try "
                           "again.")},
        {"database disk image is malformed",
         QT_TRANSLATE_NOOP("Errors",
                           "%1 is damaged and cannot be read. Read the messages from another copy of it, "
                           "or from a new backup of the phone.")},
    };
    for (const Known &k : known) {
        // contains rather than equality, so words a caller put before or after SQLite's still
        // match; the first listed match wins, and %1 takes the database's words.
        if (failure.contains(QLatin1String(k.sqlite)))
            return trText(k.sentence).arg(database);
    }
    return failure;
}

QString localDatabaseFailureText(const QString &folder, const std::exception &failure)
{
    // The folder is shown with the platform's separators and shortened before it goes into the
    // sentence.
    return databaseFailureText(trText("The local database in %1").arg(elidedName(QDir::toNativeSeparators(folder))),
                               QString::fromUtf8(failure.what()));
}
