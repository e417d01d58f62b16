// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

// How the second process sees the machine, where it differs from this one.
struct SecondProcessSetting
{
    // A home folder of its own (HOME and the XDG folders under it): a copy
    // of the program that keeps another data folder. Empty: this one's.
    QString home;
    // A mount namespace of its own in which the folder bindSource is
    // bind-mounted at bindPoint (made when missing), as seen by that
    // process alone: a copy that reaches a folder through another path.
    QString bindSource;
    QString bindPoint;
};

// This test runner started again as a second process that runs the one test
// named, with variable set to value in its environment (the rest of the
// environment, its own HOME among it, as this one's unless setting says
// otherwise): another copy of the program working at the same time, or one
// that is killed half way, for tests of what one process leaves the next.
// The test named does its work only when it finds the variable set. Its
// output goes nowhere, its errors to this one's.
//
// Must not depend on the test framework.
std::unique_ptr<QProcess> startSecondProcess(const QString &test, const char *variable, const QByteArray &value,
                                             const SecondProcessSetting &setting = SecondProcessSetting());

// Whether a second process can be given a bind mount here (it takes the
// right to make a mount namespace: root, or a user namespace of one's own);
// when not, reason says why.
bool secondProcessCanBind(QString *reason);
