// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "TextFileExport.h"

// An XHTML page with one entry per message: an anchor "sms<rowid>", the date
// and "To: "/"From: " with the conversation's name in the direction's colour,
// then the text. Names and texts are HTML-escaped.
class ExportSMSHtml : public TextFileExport
{
public:
    // Builds the file object only; nothing is opened or created yet.
    explicit ExportSMSHtml(const QString &path);

    void begin() override;
    void write(const _MsgMessage *message) override;
    void end() override;
};
