// SPDX-License-Identifier: GPL-3.0-or-later
#include "_MsgHandle.h"

QString _MsgHandle::displayName(bool withId) const
{
    if (_ct_name.isEmpty())
        return id;
    if (!withId)
        return _ct_name;
    // E.g. _ct_name "Home" and id "+100" give "Home (+100)".
    return QStringLiteral("%1 (%2)").arg(_ct_name, id);
}
