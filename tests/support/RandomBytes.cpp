// SPDX-License-Identifier: GPL-3.0-or-later
#include "RandomBytes.h"

#include <QRandomGenerator>

// A generator seeded this way repeats its sequence for each seed; bounded(256) yields one value
// from 0 to 255 per byte.
QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(n, '\0');
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}
