// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>

#include "MbdbRecord.h"

// The cases expect isEmptyFile only when size is 0 and the link target is either unset (a none
// string) or set to zero bytes; a real target or any size makes it false, including 0x100000000,
// which would read as 0 if cut to 32 bits.
TEST(MbdbRecord, EmptyFileMeansNoSizeAndNoLinkTarget)
{
    struct Case
    {
        const char *name = nullptr;
        quint64 size = 0;
        std::optional<QByteArray> link;
        bool empty = false;
    };
    const Case cases[] = {
        {"folder", 0, std::nullopt, true},
        {"empty link target", 0, QByteArray(), true},
        {"link", 0, QByteArray("/var/mobile"), false},
        {"file", 1, std::nullopt, false},
        {"file above 4 GiB", 0x100000000ull, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MbdbRecord r;
        r.size = c.size;
        // A disengaged optional leaves linkTarget at its default, so the folder case checks an
        // unset target, not an empty one.
        if (c.link)
            r.linkTarget.setData(*c.link);
        EXPECT_EQ(r.isEmptyFile(), c.empty);
    }
}
