// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// A pairing record as the usbmux daemon keeps one once libimobiledevice has
// paired a computer with a phone: the phone's certificate for its own key,
// the computer's root and host certificates with their private keys (PEM),
// the computer's HostID and SystemBUID, the phone's escrow bag and Wi-Fi
// address. The keys are fixed test keys, of the sizes real ones have: the
// computer's RSA keys of 2048 bits, as libimobiledevice makes them, and the
// phone's of 1024 bits, as phones of iOS 5 to 9 have them. The certificates
// and the written keys are made as libimobiledevice's pairing makes them
// (PairingRecord.cpp says how).
namespace PairingRecord
{

// The record as the daemon hands it out: an XML property list.
QByteArray make(const QString &hostId, const QString &systemBuid);

// The phone's own key pair: the private key (PEM) its TLS server signs
// with, and the public key in the PKCS#1 form a phone gives as
// DevicePublicKey for pairing; and a certificate for it (PEM) as a pairing
// makes one.
QByteArray devicePrivateKey();
QByteArray deviceCertificate();
QByteArray devicePublicKey();

// The escrow bag a phone hands over when it pairs.
QByteArray escrowBag();

} // namespace PairingRecord
