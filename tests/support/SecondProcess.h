// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

// This test runner started again as a second process that runs the one test
// named, with variable set to value in its environment (the rest of the
// environment, its own HOME among it, as this one's): another copy of the
// program working at the same time, or one that is killed half way, for
// tests of what one process leaves the next. The test named does its work
// only when it finds the variable set. Its output goes nowhere, its errors
// to this one's.
//
// Must not depend on the test framework.
std::unique_ptr<QProcess> startSecondProcess(const QString &test, const char *variable, const QByteArray &value);
