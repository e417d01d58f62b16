// SPDX-License-Identifier: GPL-3.0-or-later
// Lays out one long message as the program shows and exports it, and prints
// the time each step takes: the conversation view (the page of the message
// set and laid out at a window's width), the page painter's line layout at
// the content width of an A4 page, and a whole PDF export of the message
// through the export worker.
//
//   bench_long_message [kind [limit [lengths...]]]
//
// kind "run" (the default) makes the message one run of letters and digits
// without a space, "words" the same length in words of one to nine letters
// for comparison; limit is the seconds one step may take before it is given
// up (by default 120); lengths are in characters, by default 20000, 80000,
// 320000, 1250000 and 5000000. Each step runs in a process of its own, so
// that one that is given up ends there.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstdio>

#include "ExportSMSThread.h"
#include "MsgDataSet.h"
#include "RecordingProgress.h"
#include "SmsBrowser.h"
#include "WrappedText.h"

namespace
{

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Letters and digits in an order that repeats nowhere near a line's length,
// as a pasted key or an encoded file would come.
QString longText(qsizetype length, bool words)
{
    QString text;
    text.reserve(length);
    quint32 state = 12345;
    qsizetype wordLeft = 0;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        if (words && wordLeft <= 0 && !text.isEmpty()) {
            text += QLatin1Char(' ');
            wordLeft = 1 + qsizetype((state >> 8) % 9);
            continue;
        }
        text += QLatin1Char(kAlphabet[(state >> 16) % (sizeof kAlphabet - 1)]);
        --wordLeft;
    }
    return text;
}

struct OneMessage
{
    MsgDataSet set = MsgDataSet::create();
    QList<_MsgMessage *> list;

    explicit OneMessage(const QString &text)
    {
        MsgDataSet::Data *d = set.data();
        auto *chat = new _MsgChat;
        chat->rowid = 1;
        chat->chat_identifier = QStringLiteral("+15550000001");
        chat->guid = QStringLiteral("SMS;-;+15550000001");
        d->chats.insert(chat->rowid, chat);
        auto *m = new _MsgMessage;
        m->rowid = 1;
        m->_key = 1;
        m->date = 400000000;
        m->text = text;
        m->chat = chat;
        chat->_last = m->date;
        chat->messages.insert(QString::number(m->_key), m);
        d->messages.insert(m->_key, m);
        list.append(m);
    }
};

// The seconds one step takes, or a negative value when it failed.
double runStep(const QString &step, const QString &text)
{
    QElapsedTimer timer;
    if (step == QLatin1String("view")) {
        OneMessage message(text);
        SmsBrowser view;
        view.resize(700, 500);
        view.show();
        QCoreApplication::processEvents();
        timer.start();
        view.setMessages(message.list);
        // Asking for the size finishes the layout the view would otherwise
        // do on its first paint.
        view.document()->size();
        QCoreApplication::processEvents();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        view.clear();
        return seconds;
    }
    if (step == QLatin1String("page")) {
        // About the content width of an A4 page at screen resolution.
        timer.start();
        const WrappedText wrapped(text, 700);
        return wrapped.lineCount() > 0 ? double(timer.nsecsElapsed()) / 1e9 : -1;
    }
    if (step == QLatin1String("pdf")) {
        OneMessage message(text);
        QTemporaryDir dir;
        RecordingProgress progress;
        ExportSMSThread worker(message.list, dir.filePath(QStringLiteral("out-pdf")), 2, true, &progress);
        timer.start();
        progress.runWorker(worker);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (progress.result() != 1) {
            std::fprintf(stderr, "pdf export failed: %s\n", qUtf8Printable(progress.errorText()));
            return -1;
        }
        return seconds;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    // A child: --step <step> <kind> <length>; prints the seconds.
    if (args.size() == 4 && args.at(0) == QLatin1String("--step")) {
        const QString text = longText(args.at(3).toLongLong(), args.at(2) == QLatin1String("words"));
        const double seconds = runStep(args.at(1), text);
        if (seconds < 0)
            return 1;
        std::printf("%.3f\n", seconds);
        return 0;
    }

    const QString kind = args.isEmpty() ? QStringLiteral("run") : args.takeFirst();
    const int limit = args.isEmpty() ? 120 : args.takeFirst().toInt();
    QList<qlonglong> lengths;
    for (const QString &a : std::as_const(args))
        lengths.append(a.toLongLong());
    if (lengths.isEmpty())
        lengths = {20000, 80000, 320000, 1250000, 5000000};
    if ((kind != QLatin1String("run") && kind != QLatin1String("words")) || limit <= 0) {
        std::fprintf(stderr, "usage: bench_long_message [run|words [limit [lengths...]]]\n");
        return 2;
    }

    std::printf("one message of a %s, seconds per step (given up after %d s)\n",
                kind == QLatin1String("run") ? "run without spaces" : "text of words", limit);
    std::printf("%10s %10s %10s %10s\n", "chars", "view", "page", "pdf");
    for (qlonglong length : std::as_const(lengths)) {
        std::printf("%10lld", length);
        std::fflush(stdout);
        for (const char *step : {"view", "page", "pdf"}) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--step"), QLatin1String(step), kind, QString::number(length)});
            QString figure;
            if (!child.waitForFinished(limit * 1000)) {
                child.kill();
                child.waitForFinished();
                figure = QStringLiteral(">%1").arg(limit);
            } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                figure = QStringLiteral("failed");
            } else {
                figure = QString::fromLatin1(child.readAllStandardOutput()).trimmed();
            }
            std::printf(" %10s", qPrintable(figure));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
