// SPDX-License-Identifier: GPL-3.0-or-later
#include "ItemModelSms.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QLocale>
#include <QSize>

#include "MessageIdentity.h"
#include "MessageText.h"
#include "ViewIcon.h"

namespace
{

// Date, flag, contact and content, as in headerData.
constexpr int kColumns = 4;
constexpr int kRowHeight = 23;

// Services other than iMessage (compared case-insensitively) get the SMS pictures; is_from_me
// picks between the sent and received picture.
QImage serviceIcon(const _MsgMessage *m)
{
    const bool sent = m->is_from_me != 0;
    if (m->service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0)
        return viewIcon(sent ? QStringLiteral(":/res/imsg-send.png") : QStringLiteral(":/res/imsg-rec.png"));
    return viewIcon(sent ? QStringLiteral(":/res/icon_sms-sent.png") : QStringLiteral(":/res/icon_sms-receive.png"));
}

} // namespace

ItemModelSms::ItemModelSms(QObject *parent)
    : QAbstractItemModel(parent)
{}

QModelIndex ItemModelSms::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex checks row and column against rowCount and columnCount, so at(row) is in range.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // Only column 0 carries the message pointer; other columns carry none, which is why messageOf
    // rejects them.
    if (column == 0)
        return createIndex(row, 0, m_messages.at(row));
    return createIndex(row, column);
}

QModelIndex ItemModelSms::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int ItemModelSms::rowCount(const QModelIndex &parent) const
{
    // A flat list: no cell has children, whichever column it is in.
    return parent.isValid() ? 0 : int(m_messages.size());
}

int ItemModelSms::columnCount(const QModelIndex &) const
{
    return kColumns;
}

QVariant ItemModelSms::data(const QModelIndex &index, int role) const
{
    // Indexes of other models, and rows beyond the current list, give nothing.
    if (!index.isValid() || index.model() != this || index.row() >= m_messages.size())
        return QVariant();
    const _MsgMessage *m = m_messages.at(index.row());
    // A null entry in the list shows as an empty row.
    if (!m)
        return QVariant();
    const bool sent = m->is_from_me != 0;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            // The stored date goes through appleTimeToDateTime and is shown in the locale's short
            // format.
            return QLocale().toString(appleTimeToDateTime(m->date), QLocale::ShortFormat);
        case 1:
            // A row whose item_type is not 0 shows no direction, and the conversation's display
            // name in place of the sender.
            if (m->item_type != 0)
                return QString();
            return sent ? tr("To") : tr("From");
        case 2:
            // Empty when the message has no conversation.
            if (m->item_type != 0)
                return m->chat ? m->chat->displayName(false) : QString();
            return m->senderName();
        case 3:
            return messageText(m);
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        // Only the date column shows the service picture.
        return serviceIcon(m);
    case Qt::BackgroundRole:
        // Sent rows are pale green, received rows white.
        return sent ? QBrush(QColor(245, 255, 226)) : QBrush(QColor(255, 255, 255));
    case Qt::ForegroundRole:
        // The rows are light whatever the palette: their text is dark with
        // them, where a dark desktop's own would be light.
        if (m->_deleted)
            return QBrush(QColor(255, 0, 0));
        return QBrush(QColor(0, 0, 0));
    case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
    default:
        return QVariant();
    }
}

QVariant ItemModelSms::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the horizontal header has text; rows have no header labels.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Date");
    case 1:
        return tr("Flag");
    case 2:
        return tr("Contact");
    case 3:
        return tr("Content");
    default:
        return QVariant();
    }
}

void ItemModelSms::setMessages(const QList<_MsgMessage *> &messages)
{
    // The reset makes the views drop every index, whose column-0 entries hold raw message
    // pointers, before the list is swapped.
    beginResetModel();
    m_messages = messages;
    endResetModel();
}

void ItemModelSms::clear()
{
    // Empties the list through the same reset, so no index keeps a pointer into the record set.
    setMessages(QList<_MsgMessage *>());
}

QModelIndex ItemModelSms::rowIndex(int row) const
{
    // Out of range, index() fails the hasIndex check and gives an invalid index.
    return index(row, 0);
}

_MsgMessage *ItemModelSms::messageOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.column() != 0)
        return nullptr;
    // The pointer stored by index(); it is valid only while the message is still in m_messages.
    return static_cast<_MsgMessage *>(index.internalPointer());
}
