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
// No cell a spreadsheet makes of it runs as a formula, whether the
// spreadsheet splits rows on commas, semicolons or tabs, and whether or not
// it trims spaces: wherever a cell may begin (the start of the value, and
// after a comma, a semicolon, a tab or a line break), past any spaces and
// quotes, a "=", "+", "-", "@", tab or carriage return gets an apostrophe
// before it, and the field is then quoted. So +15551234567 is written
// "'+15551234567" and see you;=1 is written "see you;'=1".
QString csvField(const QString &value);
