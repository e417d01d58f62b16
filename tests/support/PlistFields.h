// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include <plist/plist.h>

// The fields of the property lists the fake phone is sent, read as it reads
// them: an empty value (0 for a number) where the node is no dictionary or
// array, or the field is missing or of another type.
namespace PlistFields
{

QString string(plist_t dict, const char *key);
QString stringAt(plist_t array, uint32_t index);
QByteArray data(plist_t dict, const char *key);
uint64_t number(plist_t dict, const char *key);

} // namespace PlistFields
