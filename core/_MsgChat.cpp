// SPDX-License-Identifier: GPL-3.0-or-later
#include "_MsgChat.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <vector>

QList<_MsgHandle *> _MsgChat::handleList() const
{
    // Each entry points at its key inside handles, and that pointer holds only while the hash is
    // unchanged during this call; the key lets entries with equal rowid and id still be ordered.
    struct Entry
    {
        const QString *key;
        _MsgHandle *handle;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(handles.size()));
    for (auto it = handles.cbegin(); it != handles.cend(); ++it) {
        // Null values are skipped here, so the comparison below never dereferences one.
        if (it.value())
            entries.push_back({&it.key(), it.value()});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.handle->rowid != b.handle->rowid)
            return a.handle->rowid < b.handle->rowid;
        if (a.handle->id != b.handle->id)
            return a.handle->id < b.handle->id;
        return *a.key < *b.key;
    });
    QList<_MsgHandle *> list;
    list.reserve(qsizetype(entries.size()));
    for (const Entry &e : entries)
        list.append(e.handle);
    return list;
}

QString _MsgChat::displayName(bool withNumbers) const
{
    if (!display_name.isEmpty())
        return display_name;
    // A chat whose handles are all null gets an empty handleList and so an empty name, not
    // "Unknown".
    if (!handles.isEmpty()) {
        QStringList names;
        for (const _MsgHandle *h : handleList())
            names.append(h->displayName(withNumbers));
        return names.join(QStringLiteral(", "));
    }
    return QCoreApplication::translate("_MsgChat", "Unknown");
}
