// SPDX-License-Identifier: GPL-3.0-or-later
#include "_RootLocalDBItemNode.h"

// No parent is recorded, so the node lives at the top level.
_RootLocalDBItemNode::_RootLocalDBItemNode(const QString &name)
    : _ItemNode(Type, name, nullptr)
{}
