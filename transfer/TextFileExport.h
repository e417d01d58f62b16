// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

#include <QFile>
#include <QHash>
#include <QString>
#include <QTextStream>

#include "AbsFormatExport.h"
#include "MessageDateFormat.h"
#include "_MsgMessage.h"

// What the text exporters (CSV, TXT, HTML) hold alike: the output file and
// the stream on it (ExportFile.h), their date format, each conversation's
// part of a message's line, and the line being built.
class TextFileExport : public AbsFormatExport<_MsgMessage>
{
protected:
    // Builds the file object only; nothing is opened or created yet.
    TextFileExport(const QString &path, MessageDateFormat dates)
        : m_file(path)
        , m_dates(std::move(dates))
    {}

    QFile m_file;
    QTextStream m_stream;
    MessageDateFormat m_dates;
    // Each conversation's fields of a line (its name, or its person and
    // number), as the format writes them, built the first time one of its
    // messages is written.
    QHash<const _MsgChat *, QString> m_chatFields;
    // One message's line; emptied, not freed, so that the next one is built
    // in the same memory.
    QString m_line;
};
