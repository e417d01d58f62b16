// SPDX-License-Identifier: GPL-3.0-or-later
#include "_LocalDBItemNode.h"

// Forwards to the source base class with Type; it adds no members.
_LocalDBItemNode::_LocalDBItemNode(_ItemNode *parent, const QString &name, QSharedPointer<AbsMessageDb> db)
    : _AbsDBItemNode(Type, name, parent, std::move(db))
{}
