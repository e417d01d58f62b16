// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "EnglishTexts.h"
#include "MsgSetBuilder.h"
#include "RecordingShellOpener.h"
#include "SmsBrowser.h"

namespace
{

// The exact paragraph that follows the last message of every page but the last; the tests look for
// it verbatim, so any change to its markup or wording has to be made here as well.
const QString kNextLink = QStringLiteral("<p><a href=\"/next_page\">&gt;&gt;Next Page</a></p>");
// Its counterpart, which sits right after the "start" anchor on every page but the first.
const QString kPrevLink = QStringLiteral("<p><a href=\"/pre_page\">&lt;&lt;Previous Page</a></p>");

// Every link target of the laid-out document.
QStringList documentLinks(const QTextDocument *document)
{
    QStringList links;
    // Walks every fragment of every block in document order, and keeps only anchors that carry an
    // href, so named anchors such as "start", "end" and "sms_N" are left out.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                links.append(format.anchorHref());
        }
    }
    return links;
}

// Message i gets rowid i, time i * 60 and the text "text i", and even ones are marked as sent, so
// n = 4 gives received, sent, received, sent.
QList<_MsgMessage *> makeMessages(MsgSetBuilder &builder, _MsgChat *chat, _MsgHandle *sender, int n)
{
    QList<_MsgMessage *> list;
    for (int i = 1; i <= n; ++i) {
        _MsgMessage *m = builder.message(chat, i, i * 60, QStringLiteral("text %1").arg(i), sender);
        m->is_from_me = i % 2 == 0;
        list.append(m);
    }
    return list;
}

class SmsBrowserTest : public ::testing::Test
{
protected:
    // Every fixture test starts with chat 1 and the handle "Ann" for +1555, both taken from the
    // fixture's builder.
    void SetUp() override
    {
        m_chat = b.chat(1, QStringLiteral("+1555"));
        m_ann = b.handle(m_chat, 1, QStringLiteral("+1555"), QStringLiteral("Ann"));
    }

    // n messages with rowids 1..n, received and sent in turn.
    QList<_MsgMessage *> messages(int n) { return makeMessages(b, m_chat, m_ann, n); }

    // The chat, handle and messages of the fixture come from this builder, and each browser in a
    // test body is destroyed before the fixture is.
    MsgSetBuilder b;
    _MsgChat *m_chat = nullptr;
    _MsgHandle *m_ann = nullptr;

private:
    // Never referred to by name; only its construction and destruction around each test have any
    // effect.
    EnglishTexts m_english;
};

TEST_F(SmsBrowserTest, StartsEmptyWithItsStyleSheet)
{
    // An empty browser has no pages, so the page count and the current page are both 0, not 1.
    SmsBrowser browser;
    EXPECT_EQ(browser.pageCount(), 0);
    EXPECT_EQ(browser.currentPage(), 0);
    EXPECT_TRUE(browser.toPlainText().isEmpty());
    EXPECT_FALSE(browser.openLinks());
    // The document is parented to the browser, so it goes away with it.
    EXPECT_EQ(browser.document()->parent(), &browser);
    // Compared as one literal, so even a change of spacing in the style sheet fails here.
    EXPECT_EQ(browser.document()->defaultStyleSheet(),
              QStringLiteral(".t{font-size:13px;padding:5px 10px} .c,.sc{font-size:14px;padding:5px 10px;"
                             "background-color:#EEEEEE;color:#000000;}.send{/*background-color:#CEE0EC;*/} "
                             ".send .t{color:#008040;}.rec{/*background-color:#F5FFE2;*/} .rec .t{color:#0000FF;} "
                             "a{color:#0000EE;}"));
}

TEST_F(SmsBrowserTest, PagesOfFifty)
{
    struct Case
    {
        int count = 0;
        int pages = 0;
        QList<int> perPage;
    };
    // The counts sit around the page size of 50: 50 still fits on one page and 51 opens a second,
    // and 101 gives 50, 50 and 1.
    const Case cases[] = {
        {1, 1, {1}}, {49, 1, {49}}, {50, 1, {50}}, {51, 2, {50, 1}}, {100, 2, {50, 50}}, {101, 3, {50, 50, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        MsgSetBuilder own;
        _MsgChat *chat = own.chat(1, QStringLiteral("+1555"));
        SmsBrowser browser;
        browser.setMessages(makeMessages(own, chat, own.handle(chat, 1, QStringLiteral("+1555")), c.count));
        ASSERT_EQ(browser.pageCount(), c.pages);
        EXPECT_EQ(browser.currentPage(), 1);
        for (int p = 1; p <= c.pages; ++p) {
            SCOPED_TRACE(p);
            const QString html = browser.pageHtml(p);
            // Each message is one table, so counting "<table " counts the messages on the page.
            EXPECT_EQ(html.count(QStringLiteral("<table ")), c.perPage.at(p - 1));
            EXPECT_EQ(html.contains(kPrevLink), p != 1);
            // A single page therefore has neither link, and the last page has only the previous
            // one.
            EXPECT_EQ(html.contains(kNextLink), p != c.pages);
            EXPECT_TRUE(html.startsWith(QStringLiteral("<a name=\"start\"></a>")));
            EXPECT_TRUE(html.endsWith(QStringLiteral("<a name=\"end\"></a>")));
            // The first message of the page is the one at (p - 1) * 50.
            EXPECT_TRUE(html.contains(QStringLiteral("<a name=\"sms_%1\"></a>").arg((p - 1) * 50 + 1)));
        }
        // Pages are numbered from 1, and 0 or one past the last page give an empty string.
        EXPECT_TRUE(browser.pageHtml(0).isEmpty());
        EXPECT_TRUE(browser.pageHtml(c.pages + 1).isEmpty());
    }
}

TEST_F(SmsBrowserTest, LinksOfTheTwoPagesOfFiftyOne)
{
    SmsBrowser browser;
    // With 51 messages the laid-out first page has only the next link and the second only the
    // previous one.
    browser.setMessages(messages(51));
    EXPECT_EQ(documentLinks(browser.document()), QStringList{QStringLiteral("/next_page")});
    browser.nextPage();
    EXPECT_EQ(browser.currentPage(), 2);
    EXPECT_EQ(documentLinks(browser.document()), QStringList{QStringLiteral("/pre_page")});
    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("text 51")));
    // Message 50 closes page 1, so it must not show up on page 2.
    EXPECT_FALSE(browser.toPlainText().contains(QStringLiteral("text 50\n")));
}

TEST_F(SmsBrowserTest, ExactHtmlOfATwoMessagePage)
{
    // Rowid 7 gives the anchor "sms_7", and time 0 shows as 1/1/01 12:00 AM while time 60 shows as
    // 12:01 AM, so times count in seconds.
    _MsgMessage *received = b.message(m_chat, 7, 0, QStringLiteral("hi"), m_ann);
    // No handle is passed for the sent message, yet its header reads "To: Ann (+1555)".
    _MsgMessage *sent = b.message(m_chat, 8, 60, QStringLiteral("yo"));
    sent->is_from_me = 1;
    SmsBrowser browser;
    browser.setMessages({received, sent});
    // A received message fills the left cells and leaves empty "st" and "sc" cells on the right,
    // and a sent one mirrors this layout.
    EXPECT_EQ(browser.pageHtml(1),
              QStringLiteral("<a name=\"start\"></a>"
                             "<a name=\"sms_7\"></a>"
                             "<table class=\"rec\" width=\"100%\" cellpadding=\"0\" border=\"0\" cellspacing=\"0\">"
                             "<tr><td width=\"50%\" class=\"t\">1/1/01 12:00 AM<br/>From: Ann (+1555)</td>"
                             "<td width=\"50%\" class=\"st\"></td></tr>"
                             "<tr><td width=\"50%\" class=\"c\">hi</td><td width=\"50%\" class=\"sc\"></td></tr>"
                             "</table>"
                             "<a name=\"sms_8\"></a>"
                             "<table class=\"send\" width=\"100%\" cellpadding=\"0\" border=\"0\" cellspacing=\"0\">"
                             "<tr><td width=\"50%\" class=\"st\"></td>"
                             "<td width=\"50%\" class=\"t\">1/1/01 12:01 AM<br/>To: Ann (+1555)</td></tr>"
                             "<tr><td width=\"50%\" class=\"sc\"></td><td width=\"50%\" class=\"c\">yo</td></tr>"
                             "</table>"
                             "<a name=\"end\"></a>"));
}

TEST_F(SmsBrowserTest, PagingLinksAroundTheMessages)
{
    SmsBrowser browser;
    browser.setMessages(messages(120));
    // With 120 messages page 2 holds messages 51 to 100; the previous link comes between the
    // "start" anchor and the first message anchor, and the next link comes between the last table
    // and the "end" anchor.
    const QString middle = browser.pageHtml(2);
    EXPECT_TRUE(middle.startsWith(QStringLiteral("<a name=\"start\"></a>") + kPrevLink
                                  + QStringLiteral("<a name=\"sms_51\"></a><table ")));
    EXPECT_TRUE(middle.endsWith(QStringLiteral("</table>") + kNextLink + QStringLiteral("<a name=\"end\"></a>")));
}

TEST_F(SmsBrowserTest, HostileContactNameRendersAsText)
{
    // The name holds markup, an ampersand and "%1". It must reach the HTML escaped with "%1" left
    // as it is, leave no link in the laid-out page, and show as typed.
    m_ann->_ct_name = QStringLiteral("<a href=\"file:///etc/passwd\">Eve</a> & <b>Co</b> %1");
    _MsgMessage *m = b.message(m_chat, 1, 0, QStringLiteral("x"), m_ann);
    SmsBrowser browser;
    browser.setMessages({m});
    const QString html = browser.pageHtml(1);
    EXPECT_TRUE(html.contains(QStringLiteral(
        "From: &lt;a href=\"file:///etc/passwd\"&gt;Eve&lt;/a&gt; &amp; &lt;b&gt;Co&lt;/b&gt; %1 (+1555)</td>")));
    EXPECT_TRUE(documentLinks(browser.document()).isEmpty());
    EXPECT_TRUE(browser.toPlainText().contains(m_ann->_ct_name));
}

TEST_F(SmsBrowserTest, MessageTextIsEscaped)
{
    // The CRLF line end becomes a single <br/>, and "\r" never reaches the shown text.
    _MsgMessage *m = b.message(m_chat, 1, 0, QStringLiteral("a <b>bold</b> & x\r\ny"), m_ann);
    SmsBrowser browser;
    browser.setMessages({m});
    EXPECT_TRUE(
        browser.pageHtml(1).contains(QStringLiteral("class=\"c\">a &lt;b&gt;bold&lt;/b&gt; &amp; x<br/>y</td>")));
    const QString shown = browser.toPlainText();
    // The line end is one break: plain text gives it back as one "\n".
    EXPECT_TRUE(shown.contains(QStringLiteral("a <b>bold</b> & x\ny\n")));
    EXPECT_FALSE(shown.contains(QLatin1Char('\r')));
}

// A message of 320,000 letters without a space took the view 22 s to lay
// out, as the cost grows with the square of such a stretch; shrunk: a
// stretch past the limit may break after any letter, and a copy of the
// page gives the message back as it came.
TEST_F(SmsBrowserTest, ALongStretchWithoutSpacesBreaksAnywhereAndCopiesAsItCame)
{
    // The 2000 letters without a space are past the limit, while "key:" and "more" stay as they
    // are.
    const QString run(2000, QLatin1Char('k'));
    _MsgMessage *m = b.message(m_chat, 1, 0, QStringLiteral("key: ") + run + QStringLiteral(" & more"), m_ann);
    // Subclassed only to reach the protected createMimeDataFromSelection, which builds what a copy
    // would take.
    struct Browser : SmsBrowser
    {
        // What a copy or a drag of the selection takes.
        QMimeData *copiedData() const { return createMimeDataFromSelection(); }
    } browser;
    browser.resize(400, 300);
    browser.setMessages({m});

    QString broken;
    // The expected HTML puts a zero-width space (U+200B) before every letter but the first, so
    // 2000 letters carry 1999 of them.
    for (int i = 0; i < run.size(); ++i)
        broken += (i ? QStringLiteral("\u200B") : QString()) + QLatin1Char('k');
    EXPECT_TRUE(browser.pageHtml(1).contains(QStringLiteral("class=\"c\">key: ") + broken
                                             + QStringLiteral(" &amp; more</td>")));

    browser.selectAll();
    // The caller owns the QMimeData this returns, so it is held in a unique_ptr.
    std::unique_ptr<QMimeData> copied(browser.copiedData());
    // Neither the text nor the HTML of the copy keeps any U+200B, so a copy matches the message as
    // stored.
    EXPECT_TRUE(copied->text().contains(QStringLiteral("key: ") + run + QStringLiteral(" & more")));
    EXPECT_FALSE(copied->text().contains(QChar(0x200B)));
    EXPECT_FALSE(copied->html().contains(QChar(0x200B)));
}

TEST_F(SmsBrowserTest, ShowMessageGoesToItsPage)
{
    struct Step
    {
        int position;
        int page;
    };
    // Positions are 0-based indexes, and the page is position / 50 + 1, so 49 gives 1, 50 gives 2
    // and 100 gives 3. The out-of-range steps -1, 101 and 1000 come after a step that lands on
    // page 3 and expect page 3 still.
    const Step steps[] = {
        {49, 1}, {50, 2}, {99, 2}, {0, 1}, {100, 3}, {-1, 3}, {101, 3}, {1000, 3},
    };
    SmsBrowser browser;
    const QList<_MsgMessage *> list = messages(101);
    browser.setMessages(list);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.position);
        browser.showMessage(s.position);
        EXPECT_EQ(browser.currentPage(), s.page);
        // Only in-range positions are checked for text, and index p holds "text p+1".
        if (s.position >= 0 && s.position < list.size()) {
            EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("text %1").arg(s.position + 1)));
        }
    }
}

TEST_F(SmsBrowserTest, PageCommandsStopAtTheEnds)
{
    SmsBrowser browser;
    browser.setMessages(messages(120));
    // The steps run in order on one browser, and each one starts from the page the previous step
    // left.
    struct Step
    {
        const char *name;
        void (SmsBrowser::*command)();
        int page;
    };
    // Prev on the first page and next on the last page keep the current page.
    const Step steps[] = {
        {"PrevOnFirst", &SmsBrowser::prevPage, 1}, {"Next", &SmsBrowser::nextPage, 2},
        {"Next", &SmsBrowser::nextPage, 3},        {"NextOnLast", &SmsBrowser::nextPage, 3},
        {"First", &SmsBrowser::firstPage, 1},      {"Last", &SmsBrowser::lastPage, 3},
        {"Prev", &SmsBrowser::prevPage, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        (browser.*s.command)();
        EXPECT_EQ(browser.currentPage(), s.page);
        // Checks the second message of the page, (page - 1) * 50 + 2. The "\n" keeps "text 2" on
        // page 1 from also matching "text 20" to "text 29".
        EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("text %1\n").arg((s.page - 1) * 50 + 2)));
    }
}

TEST_F(SmsBrowserTest, ClearingForgetsThePages)
{
    // After clear() no command may reach for the messages that were there.
    struct Case
    {
        const char *name;
        std::function<void(SmsBrowser &)> clear;
    };
    // Emptying by clear() and emptying by an empty list must reset the browser in the same way.
    const Case cases[] = {
        {"Clear", [](SmsBrowser &s) { s.clear(); }},
        {"EmptyList", [](SmsBrowser &s) { s.setMessages({}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MsgSetBuilder own;
        _MsgChat *chat = own.chat(1, QStringLiteral("+1555"));
        SmsBrowser browser;
        browser.setMessages(makeMessages(own, chat, own.handle(chat, 1, QStringLiteral("+1555")), 120));
        // Moving to page 2 first shows that emptying resets the page rather than leaving it.
        browser.nextPage();
        c.clear(browser);
        EXPECT_TRUE(browser.messages().isEmpty());
        EXPECT_EQ(browser.pageCount(), 0);
        EXPECT_EQ(browser.currentPage(), 0);
        EXPECT_TRUE(browser.toPlainText().isEmpty());
        // Once the browser is empty, every page command, renderPage(1) and showMessage(0) must
        // leave page 0 and an empty view.
        browser.nextPage();
        browser.lastPage();
        browser.firstPage();
        browser.prevPage();
        browser.renderPage(1);
        browser.showMessage(0);
        EXPECT_EQ(browser.currentPage(), 0);
        EXPECT_TRUE(browser.toPlainText().isEmpty());
    }
}

TEST_F(SmsBrowserTest, NewListStartsOnTheFirstPage)
{
    SmsBrowser browser;
    browser.setMessages(messages(120));
    browser.lastPage();
    // The browser was on page 3, yet a new list of its first 60 messages starts again at page 1 of
    // 2.
    browser.setMessages(browser.messages().mid(0, 60));
    EXPECT_EQ(browser.pageCount(), 2);
    EXPECT_EQ(browser.currentPage(), 1);
}

TEST_F(SmsBrowserTest, LinkRule)
{
    RecordingShellOpener desktop;
    SmsBrowser browser;
    browser.setMessages(messages(120));

    // The two paging hrefs each move one page.
    emit browser.anchorClicked(QUrl(QStringLiteral("/next_page")));
    EXPECT_EQ(browser.currentPage(), 2);
    emit browser.anchorClicked(QUrl(QStringLiteral("/next_page")));
    EXPECT_EQ(browser.currentPage(), 3);
    emit browser.anchorClicked(QUrl(QStringLiteral("/pre_page")));
    EXPECT_EQ(browser.currentPage(), 2);

    // A web link and an in-page anchor reach neither desktop.urls() nor the current page.
    emit browser.anchorClicked(QUrl(QStringLiteral("https://example.org/x")));
    emit browser.anchorClicked(QUrl(QStringLiteral("#sms_3")));
    EXPECT_TRUE(desktop.urls().isEmpty());
    EXPECT_EQ(browser.currentPage(), 2);

    // A local file whose path contains a space is handed on unchanged and leaves the page as it
    // is.
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/some folder/picture.jpg"));
    emit browser.anchorClicked(file);
    EXPECT_EQ(desktop.urls(), QList<QUrl>{file});
    EXPECT_EQ(browser.currentPage(), 2);
}

TEST_F(SmsBrowserTest, ScrollsToTheMessageFromTheEventLoop)
{
    SmsBrowser browser;
    browser.resize(400, 200);
    browser.show();
    browser.setMessages(messages(50));
    // Lets the shown browser lay out the page, so the scroll range exists before it is measured.
    QCoreApplication::processEvents();
    ASSERT_GT(browser.verticalScrollBar()->maximum(), 0);
    ASSERT_EQ(browser.verticalScrollBar()->value(), 0);

    browser.showMessage(45);
    // showMessage does not scroll at once; the bar moves toward message 45 only after the event
    // loop runs.
    EXPECT_EQ(browser.verticalScrollBar()->value(), 0);
    QCoreApplication::processEvents();
    EXPECT_GT(browser.verticalScrollBar()->value(), 0);
}

} // namespace
