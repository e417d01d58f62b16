// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "EnglishTexts.h"
#include "MessageText.h"
#include "MsgSetBuilder.h"

namespace
{

TEST(MessageTextTest, OrdinaryMessages)
{
    struct Attachment
    {
        qint64 rowid;
        const char *mime;
    };
    struct Case
    {
        const char *label;
        QString text;
        QList<Attachment> attachments;
        const char *expected;
    };
    // U+FFFC, the object replacement character, marks where an attachment sits in the text. The
    // cases expect every such mark to be gone before the tags are appended.
    const QChar p(0xFFFC);
    // Each case expects one tag per attachment, picked by MIME type regardless of letter case. The
    // image, audio and video prefixes give IMAGE, AUDIO and VIDEO. Exactly text/vcard or
    // text/x-vcard gives VCARD. An empty, unknown or merely similar type gives ATTA. Tags follow
    // the text after a single blank, and each emoji becomes [EMOJI]. In the ordering case, rowids
    // 1, 7, 9, 12 and 30 hold image, audio, vcard, pdf and video, which yields the expected tag
    // sequence.
    const QList<Case> cases = {
        {"plain", "Hello", {}, "Hello"},
        {"empty", "", {}, ""},
        {"image, any letter case", "Hi", {{1, "IMAGE/JPEG"}}, "Hi [IMAGE]"},
        {"only a placeholder: the tag loses its blank", QString(p), {{1, "audio/amr"}}, "[AUDIO]"},
        {"video", QString(p) + "look", {{1, "video/quicktime"}}, "look [VIDEO]"},
        {"vcard in another letter case", "Card", {{1, "text/VCARD"}}, "Card [VCARD]"},
        {"x-vCard", "Card", {{1, "TEXT/X-VCARD"}}, "Card [VCARD]"},
        {"only the exact vCard types", "Card", {{1, "text/x-vcard-foo"}}, "Card [ATTA]"},
        {"no mime type", "f", {{1, ""}}, "f [ATTA]"},
        {"a prefix must be the whole type", "f", {{1, "imagex/png"}}, "f [ATTA]"},
        {"tags in ascending attachment rowid order",
         "x",
         {{30, "video/mp4"}, {1, "image/png"}, {7, "audio/x-m4a"}, {12, "application/pdf"}, {9, "text/vcard"}},
         "x [IMAGE] [AUDIO] [VCARD] [ATTA] [VIDEO]"},
        {"white space trimmed at both ends", "  \n hello \t\n", {}, "hello"},
        {"emoji", QStringLiteral("Call 5 me ✔ 😀"), {}, "Call 5 me [EMOJI] [EMOJI]"},
    };
    for (const Case &c : cases) {
        // A fresh builder per case keeps one case's attachments off the next case's message.
        MsgSetBuilder b;
        _MsgMessage *m = b.message(nullptr, 1, 0, c.text);
        for (const Attachment &a : c.attachments)
            b.attachment(m, a.rowid, QStringLiteral("f"), QString::fromLatin1(a.mime));
        // The label is streamed into the failure message, so a failing row names itself.
        EXPECT_EQ(messageText(m), QString::fromUtf8(c.expected)) << c.label;
    }
    // A null message pointer is accepted and yields an empty text.
    EXPECT_EQ(messageText(nullptr), QString());
}

TEST(MessageTextTest, SystemEvents)
{
    enum Who {
        Nobody,
        Ann,
        Bob
    };
    struct Case
    {
        const char *label;
        // Per the cases, 1 means a member was added, 2 a renaming, 3 a member leaving and 4
        // location sharing. Both 7 and -1 fall back to the generic "System Information." line.
        int itemType;
        int date;
        Who sender;
        Who other;
        QString groupTitle;
        // Per the cases, shareStatus is only read for item type 4: 0 gives "started" and 1 gives
        // "stopped".
        int shareStatus;
        const char *expected;
    };
    // 400000000 is 2013-09-04 15:06:40 UTC; the tests run in UTC.
    const QList<Case> cases = {
        {"member added", 1, 400000000, Ann, Bob, "", 0, "Ann Added +200 to the conversation.\n04 Sep 2013 3:6 PM"},
        {"added by me", 1, 400000000, Nobody, Bob, "", 0, "You Added +200 to the conversation.\n04 Sep 2013 3:6 PM"},
        {"named without a sender", 2, 0, Nobody, Nobody, "Trip", 0,
         "You named the conversation \"Trip\".\n01 Jan 2001 12:0 AM"},
        {"name with emoji and placeholders", 2, 0, Ann, Nobody, QStringLiteral("%1 Trip 😀"), 0,
         "Ann named the conversation \"%1 Trip [EMOJI]\".\n01 Jan 2001 12:0 AM"},
        {"member left", 3, 400000000, Bob, Nobody, "", 0, "+200 left the conversation.\n04 Sep 2013 3:6 PM"},
        {"sharing started", 4, 400000000, Ann, Nobody, "", 0,
         "Ann started sharing location with You.\n04 Sep 2013 3:6 PM"},
        {"sharing stopped", 4, 400000000, Ann, Bob, "", 1,
         "Ann stopped sharing location with +200.\n04 Sep 2013 3:6 PM"},
        {"other event", 7, 0, Ann, Bob, "Trip", 0, "System Information.\n01 Jan 2001 12:0 AM"},
        {"negative item type", -1, 43200, Nobody, Nobody, "", 0, "System Information.\n01 Jan 2001 12:0 PM"},
    };
    for (const Case &c : cases) {
        MsgSetBuilder b;
        _MsgChat *chat = b.chat(1);
        // Ann has a contact name and Bob only an address. The expectations therefore show "Ann"
        // for one and "+200" for the other, and an absent handle reads as "You".
        _MsgHandle *ann = b.handle(chat, 1, QStringLiteral("+100"), QStringLiteral("Ann"));
        _MsgHandle *bob = b.handle(chat, 2, QStringLiteral("+200"));
        auto who = [&](Who w) { return w == Ann ? ann : w == Bob ? bob : nullptr; };
        // The body text never appears in any expected event line, so event messages do not show
        // their text.
        _MsgMessage *m = b.message(chat, 1, c.date, QStringLiteral("ignored text"), who(c.sender));
        m->item_type = c.itemType;
        m->other = who(c.other);
        m->group_title = c.groupTitle;
        m->share_status = c.shareStatus;
        // The date line counts seconds from 2001-01-01 00:00 UTC. Date 0 gives 01 Jan 2001 12:0
        // AM, and 43200 (twelve hours) gives 12:0 PM. Minutes have no leading zero, so 15:06 shows
        // as 3:6 PM.
        EXPECT_EQ(messageText(m), QString::fromUtf8(c.expected)) << c.label;
    }
}

// The sender's name contains %2 and the other handle's address is %3. The expected line keeps both
// literally, so neither name may be taken as a substitution marker while the other is filled in.
TEST(MessageTextTest, NamesInEventsAreNeverReadAsPlaceholders)
{
    MsgSetBuilder b;
    _MsgHandle *s = b.handle(nullptr, 1, QStringLiteral("+1"), QStringLiteral("50%2 off"));
    _MsgMessage *m = b.message(nullptr, 1, 0, QString(), s);
    m->item_type = 1;
    m->other = b.handle(nullptr, 2, QStringLiteral("%3"));
    EXPECT_EQ(messageText(m), QStringLiteral("50%2 off Added %3 to the conversation.\n01 Jan 2001 12:0 AM"));
}

// The English translation must give back exactly the texts above.
TEST(MessageTextTest, EnglishTranslationKeepsTheTexts)
{
    const EnglishTexts english;
    // The test stops at once if the English translation did not load, because no comparison below
    // would then mean anything.
    ASSERT_TRUE(english.loaded());
    MsgSetBuilder b;
    _MsgChat *chat = b.chat(1);
    // This message has no conversation, sender or other handle and an empty group title. Every
    // name slot therefore reads "You" and the title shows as empty quotes.
    _MsgMessage *m = b.message(nullptr, 1, 0);
    struct Case
    {
        int itemType;
        int shareStatus;
        const char *expected;
    };
    const Case cases[] = {
        {1, 0, "You Added You to the conversation.\n01 Jan 2001 12:0 AM"},
        {2, 0, "You named the conversation \"\".\n01 Jan 2001 12:0 AM"},
        {3, 0, "You left the conversation.\n01 Jan 2001 12:0 AM"},
        {4, 0, "You started sharing location with You.\n01 Jan 2001 12:0 AM"},
        {4, 1, "You stopped sharing location with You.\n01 Jan 2001 12:0 AM"},
        {5, 0, "System Information.\n01 Jan 2001 12:0 AM"},
    };
    for (const Case &c : cases) {
        // One record is reused, and only the two fields that choose the event change between
        // cases.
        m->item_type = c.itemType;
        m->share_status = c.shareStatus;
        EXPECT_EQ(messageText(m), QString::fromUtf8(c.expected));
    }
    // A conversation with no handles and no display name reads "Unknown". A message without a
    // conversation gives the lower-case "unknown" as its sender name.
    EXPECT_EQ(chat->displayName(true), QStringLiteral("Unknown"));
    EXPECT_EQ(m->senderName(), QStringLiteral("unknown"));
}

} // namespace
