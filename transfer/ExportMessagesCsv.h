// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "TextFileExport.h"

// Comma-separated values, one message a line under the header
// "date,send,person,number,content".
class ExportMessagesCsv : public TextFileExport
{
public:
    // Builds the file object only; nothing is opened or created yet.
    explicit ExportMessagesCsv(const QString &path);

    void begin() override;
    void write(const _MsgMessage *message) override;
    void end() override;
};

// One CSV field: quotes doubled, the whole enclosed in quotes when it holds a
// comma, a quote or a line break of either kind; an empty value stays empty.
// A value that begins with "=", "+", "-", "@", a tab or a carriage return,
// which a spreadsheet would take for a formula, is quoted with an apostrophe
// before it, so that it is read as text: +15551234567 is written
// "'+15551234567".
QString csvField(const QString &value);
