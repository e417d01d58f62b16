// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// A pairing record as the usbmux daemon keeps one once libimobiledevice has
// paired a computer with a phone: the phone's certificate for its own key,
// the computer's root and host certificates with their private keys (PEM),
// the computer's HostID and SystemBUID, the phone's escrow bag and Wi-Fi
// address. The keys are fixed test keys (RSA, 2048 bits); the certificates
// are made as the pairing makes them: version 3, ten years from now, signed
// with SHA-1 by the root key, the root a CA and the others not.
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
