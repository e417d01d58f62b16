// SPDX-License-Identifier: GPL-3.0-or-later
#include "_IOSDeviceItemNode.h"

// Passes Type up so the model can tell device nodes apart; the database reference moves into the
// base class.
_IOSDeviceItemNode::_IOSDeviceItemNode(_ItemNode *parent, const QString &name, QSharedPointer<const IOSDevice> device,
                                       QSharedPointer<AbsMessageDb> db)
    : _AbsDBItemNode(Type, name, parent, std::move(db))
    , device(std::move(device))
{}
