// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportMessagesTxt.h"

#include <QCoreApplication>

#include "ExportFile.h"
#include "MessageText.h"

namespace
{

// The three column widths match the header row that begin writes, so each heading and each value
// start at the same character: "Date" is padded to 30 characters before "Flag" begins.
constexpr int kDateWidth = 30;
constexpr int kFlagWidth = 6;
constexpr int kNameWidth = 40;

// Left-aligned in a field of width characters; never cut.
void appendPadded(QString &out, QStringView value, int width)
{
    // start is taken before appending so that only this value's characters count against the
    // width: a 50-character name in the 40-character column is written whole, with no space added
    // after it.
    const qsizetype start = out.size();
    out += value;
    if (value.size() < width)
        out.resize(start + width, QLatin1Char(' '));
}

} // namespace

ExportMessagesTxt::ExportMessagesTxt(const QString &path)
    : TextFileExport(path, MessageDateFormat::systemShort())
{}

void ExportMessagesTxt::begin()
{
    openExportFile(m_file, m_stream);
    m_line.clear();
    appendPadded(m_line, u"Date", kDateWidth);
    appendPadded(m_line, u"Flag", kFlagWidth);
    appendPadded(m_line, u"Name", kNameWidth);
    m_line += QLatin1String("Message\n");
    m_stream << m_line;
    checkExportWrite(m_file, m_stream);
}

void ExportMessagesTxt::write(const _MsgMessage *message)
{
    if (!message)
        return;
    // Each message stays on one output line: "\r" is removed first, so "\r\n" becomes a single
    // space, as does a lone "\n".
    QString text = messageText(message);
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));

    // Items whose item_type is not 0 get no direction; the column then holds six spaces.
    QStringView flag;
    if (message->item_type == 0)
        flag = message->is_from_me ? QStringView(u"To") : QStringView(u"From");

    // The conversation's display name is worked out once per chat pointer and then reused; a null
    // chat is cached under the translated "Unknown".
    auto name = m_chatFields.constFind(message->chat);
    if (name == m_chatFields.cend()) {
        name = m_chatFields.insert(message->chat,
                                   message->chat ? message->chat->displayName(false)
                                                 : QCoreApplication::translate("ExportMessagesTxt", "Unknown"));
    }

    m_line.clear();
    const qsizetype start = m_line.size();
    // The date is appended straight into the line by the date formatter, so it is padded here by
    // hand the same way appendPadded pads the other columns.
    m_dates.appendTo(m_line, message->date);
    if (m_line.size() - start < kDateWidth)
        m_line.resize(start + kDateWidth, QLatin1Char(' '));
    appendPadded(m_line, flag, kFlagWidth);
    appendPadded(m_line, *name, kNameWidth);
    m_line += text;
    m_line += QLatin1Char('\n');
    m_stream << m_line;
    checkExportWrite(m_file, m_stream);
}

void ExportMessagesTxt::end()
{
    closeExportFile(m_file, m_stream);
}
