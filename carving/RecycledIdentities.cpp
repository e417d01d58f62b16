// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecycledIdentities.h"

#include "MessageRecycleDb.h"
#include "_MsgMessage.h"

namespace
{
qint64 tripleKey(qint64 date, int isFromMe)
{
    return date * 2 + (isFromMe ? 1 : 0);
}
} // namespace

void RecycledIdentities::load(MessageRecycleDb &recycle)
{
    recycle.ensureOpen();
    // Each row fills both lookups, so a row already held matches by its guid or by its date,
    // direction and text, whichever a candidate still has intact.
    Sqlite3Cursor c = recycle.queryThrow(Sqlite3Sql("select guid, date, is_from_me, text from message"));
    while (c.moveNext()) {
        m_guids.insert(c.getText(QStringLiteral("guid")));
        m_texts.insert(tripleKey(c.getInt64(QStringLiteral("date")), c.getInt(QStringLiteral("is_from_me"))),
                       c.getText(QStringLiteral("text")));
    }
}

bool RecycledIdentities::contains(const _MsgMessage &m) const
{
    if (m_guids.contains(m.guid))
        return true;
    const qint64 key = tripleKey(m.date, m.is_from_me);
    // A QMultiHash keeps all values of one key together, so walking from constFind until the key
    // changes visits every text stored under that date and direction.
    for (auto it = m_texts.constFind(key); it != m_texts.constEnd() && it.key() == key; ++it) {
        if (it.value() == m.text)
            return true;
    }
    return false;
}

// A message stored during the scan is recorded here, so a second image of it found later in the
// same scan counts as held.
void RecycledIdentities::add(const _MsgMessage &m)
{
    m_guids.insert(m.guid);
    m_texts.insert(tripleKey(m.date, m.is_from_me), m.text);
}
