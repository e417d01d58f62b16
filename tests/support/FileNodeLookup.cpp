// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileNodeLookup.h"

const BackupManifest::_FileNode *findNode(const BackupManifest::_FileNode &root, const QStringList &names)
{
    const BackupManifest::_FileNode *node = &root;
    for (const QString &name : names) {
        const BackupManifest::_FileNode *next = nullptr;
        // The loop never stops at a match, so the last child with the name wins.
        for (const BackupManifest::_FileNode *child : node->children)
            if (child->name == name)
                next = child;
        // Empty names return root itself; one missing step returns null.
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}
