// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecondProcess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

std::unique_ptr<QProcess> startSecondProcess(const QString &test, const char *variable, const QByteArray &value)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QString::fromUtf8(value));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    process->waitForStarted();
    return process;
}
