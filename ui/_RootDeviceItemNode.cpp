// SPDX-License-Identifier: GPL-3.0-or-later
#include "_RootDeviceItemNode.h"

// Made with no parent, so it sits among the top-level nodes.
_RootDeviceItemNode::_RootDeviceItemNode(const QString &name)
    : _ItemNode(Type, name, nullptr)
{}
