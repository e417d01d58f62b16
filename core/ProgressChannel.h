// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QObject;
class QString;

// The worker's side of a long operation's progress dialog: how code that
// runs in a worker thread, and knows nothing of widgets, reaches it.
//
// A worker holds the dialog as a plain QObject* and reaches it only through
// these functions, which ProgressForm also gives under its own name. The
// four post* functions invoke the dialog's slot of the same name by name
// (updateProgress, errorOccurred, succeed, tipsWait; automatic connection:
// queued from another thread, at once from the dialog's own), and
// isCancelled()/isWaiting() call its invokable flag reader of that name
// directly, which only loads an atomic. Any object with those slots and
// readers, and an invokable markWaiting(), stands in for the dialog:
// ProgressForm in the program, a recording stand-in in tests.
//
// A null form is ignored: nothing is posted and both flags read false. Each
// post announces a hand-off to the form (ThreadHandOff.h), which a receiver
// taking the texts by reference accepts before it reads them.
class ProgressChannel
{
public:
    // An empty status keeps the status line; a negative curProgress keeps
    // the bar; an empty progressText shows the bar's percentage.
    static void postUpdateProgress(QObject *form, const QString &status, int curProgress, const QString &progressText);
    // Ends the dialog with the error (shown as rich text) and raises its
    // cancelled flag; the first ending wins.
    static void postErrorOccurred(QObject *form, const QString &err);
    // Ends the dialog with success, showing tipsStr when it is not empty.
    static void postSucceed(QObject *form, const QString &tipsStr);
    // Raises the waiting flag at once, then asks the form to show the note;
    // the flag drops when the user has closed it.
    static void postTipsWait(QObject *form, const QString &info);
    static bool isCancelled(const QObject *form);
    static bool isWaiting(const QObject *form);
};
