// SPDX-License-Identifier: GPL-3.0-or-later
#include "MbdbRecord.h"

#include "MbdbFile.h"

// A none domain or path reads as empty here, like an empty one.
QString MbdbRecord::fileId() const
{
    return mbdbFileId(domain.toString(), path.toString());
}

bool MbdbRecord::isEmptyFile() const
{
    return size == 0 && linkTarget.toString().isEmpty();
}
