// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Whole files read and written by tests. Each throws std::runtime_error when
// it cannot, so that a fixture the test relies on is never silently short.

QByteArray readWholeFile(const QString &path);
void writeWholeFile(const QString &path, const QByteArray &bytes);
// Writes bytes over a file at an offset (the file grows when needed).
void patchFile(const QString &path, qint64 offset, const QByteArray &bytes);
