// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class FakePhoneSetup;

// The phones the fake daemon (FakeUsbmuxd) can play by name, each with the
// messages the tests give such a phone, so that every road of a connected
// phone can be walked by hand (tests/fakephone) as the tests walk it.
//
// A phone is named "<kind>[:<setting>,...]", such as "ios6" or
// "ios9:cloud,name=Work phone"; help() lists the kinds (iOS 5 to 10, by
// file_relay or by a device backup) and the settings (iCloud backup or
// encryption on, not trusted, locked, unplugged, ...).
namespace FakePhoneCatalog
{

// One phone made from its name.
struct Phone
{
    QString udid;
    QString summary;   // what it is, in one line
    QJsonObject entry; // its entry in the fake's scenario ("devices")
};

// Makes the phone phoneName names ("ios6:cloud"), the index-th of the scenario (which makes its
// identifier): writes its files into the fake's folder. Throws
// std::invalid_argument with a sentence for a name it does not know, and
// std::runtime_error when its files cannot be written (ios5 without the
// files of tests/support/real-ios5).
Phone make(FakePhoneSetup &fake, const QString &phoneName, int index);

// The kinds and settings, as lines of help.
QStringList help();

} // namespace FakePhoneCatalog
