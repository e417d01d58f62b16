// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "TextFileExport.h"

// Plain text in left-aligned columns: the date in 30 characters, the
// direction in 6, the conversation's name in 40, then the message text on
// the rest of the line. A value longer than its column is written whole.
class ExportMessagesTxt : public TextFileExport
{
public:
    // Builds the file object only; nothing is opened or created yet.
    explicit ExportMessagesTxt(const QString &path);

    void begin() override;
    void write(const _MsgMessage *message) override;
    void end() override;
};
