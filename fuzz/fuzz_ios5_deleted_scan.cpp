// SPDX-License-Identifier: GPL-3.0-or-later
// The scan for deleted messages of an iOS 5 sms.db, run twice on the same
// file: the second run finds nothing it has not stored already.

#include <QDir>

#include <stdexcept>

#include "FuzzMessages.h"
#include "IOS5DeletedMessageScan.h"
#include "IOS5MessageDb.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDir folder = fuzzSourceWithSmsDb(data, size);
    IOS5MessageDb db{folder, QString()};
    qsizetype stored[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        // Reading what was stored opens the database as the reader does,
        // which may refuse a file the scan could carve: a refusal belongs
        // to the first run, whichever step gives it.
        MsgDataSet recycled = MsgDataSet::create();
        try {
            readRawMessages(db, nullptr);
            db.recycledMessages(recycled);
        } catch (const std::runtime_error &e) {
            FUZZ_CHECK(run == 0,
                       QStringLiteral("a file scanned once fails the second time: ") + QString::fromUtf8(e.what()));
            return 0;
        }
        if (run == 0)
            fuzzReadMessageSet(recycled);
        stored[run] = recycled.data()->messages.size();
    }
    FUZZ_CHECK(stored[0] == stored[1], QStringLiteral("a second scan stored more"));
    return 0;
}
