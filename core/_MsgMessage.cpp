// SPDX-License-Identifier: GPL-3.0-or-later
#include "_MsgMessage.h"

#include <QCoreApplication>

#include <algorithm>

QString _MsgMessage::senderName() const
{
    if (!chat)
        return QCoreApplication::translate("_MsgMessage", "unknown");
    QString name = chat->displayName(true);
    // The size counts null handle entries too, and the added part is the contact name alone or
    // else the id, never both: a chat shown as "A, B" with sender B gives "A, B (B)".
    if (chat->handles.size() > 1 && sender)
        name += QStringLiteral(" (%1)").arg(sender->_ct_name.isEmpty() ? sender->id : sender->_ct_name);
    return name;
}

QString _MsgMessage::cleanText() const
{
    QString s = text;
    // Every U+FFFC is removed wherever it stands, so a text made only of placeholders becomes
    // empty.
    s.remove(QChar(0xFFFC));
    return s;
}

QList<_MsgAttachment *> _MsgMessage::attachmentIds() const
{
    QList<_MsgAttachment *> list;
    list.reserve(attachments.size());
    for (_MsgAttachment *a : attachments) {
        if (a)
            list.append(a);
    }
    // The guid breaks ties so that the order never depends on the hash.
    std::sort(list.begin(), list.end(), [](const _MsgAttachment *a, const _MsgAttachment *b) {
        if (a->rowid != b->rowid)
            return a->rowid < b->rowid;
        return a->guid < b->guid;
    });
    return list;
}
