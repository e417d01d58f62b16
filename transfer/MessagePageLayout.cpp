// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessagePageLayout.h"

#include <limits>

QRect MessagePageLayout::contentRect(const QSizeF &pageRect, const QMarginsF &marginsPoints)
{
    // Each value is cut toward zero separately: a width of 595.5 with margins of 36.2 and 36.2
    // gives left 36 and width int(523.1) = 523.
    const int left = int(marginsPoints.left());
    const int top = int(marginsPoints.top());
    const int width = int(pageRect.width() - marginsPoints.left() - marginsPoints.right());
    const int height = int(pageRect.height() - marginsPoints.top() - marginsPoints.bottom());
    return QRect(left, top, width, height);
}

MessagePageLayout::MessagePageLayout(const QRect &content)
    : m_content(content)
    , m_y(content.top())
{}

QRect MessagePageLayout::pageNumberRect() const
{
    // The + 1 counts both edges, since QRect's right() is left + width - 1.
    return QRect(m_content.left(), m_content.bottom() + 2, m_content.right() - m_content.left() + 1, 18);
}

bool MessagePageLayout::hasRoomFor(int need) const
{
    // In 64 bits: a need near INT_MAX must not wrap round into "fits".
    const qint64 free = qint64(m_content.bottom()) - m_content.top() + 1 - m_y;
    return free >= need;
}

bool MessagePageLayout::ensureSpace(int need)
{
    // A page whose y is still at the top holds nothing, and a fresh page would give no more room,
    // so the message stays here and runs on line by line.
    if (hasRoomFor(need) || m_y <= m_content.top())
        return false;
    // Only the layout moves here; the caller draws the new page.
    m_y = m_content.top();
    ++m_page;
    return true;
}

// Unlike ensureSpace, this always breaks and records the break as a step.
void MessagePageLayout::newPage(QList<Step> &steps)
{
    m_y = m_content.top();
    ++m_page;
    Step s;
    s.kind = Step::NewPage;
    s.rect = pageNumberRect();
    s.page = m_page;
    steps.append(s);
}

QList<MessagePageLayout::Step> MessagePageLayout::placeMessage(int dateHeight, int headerHeight,
                                                               const QList<int> &textLineHeights)
{
    QList<Step> steps;
    qint64 textHeight = 0;
    for (int h : textLineHeights)
        textHeight += h;
    const qint64 need = qint64(dateHeight) + headerHeight + textHeight + 10;
    if (ensureSpace(int(qMin<qint64>(need, std::numeric_limits<int>::max())))) {
        Step s;
        s.kind = Step::NewPage;
        s.rect = pageNumberRect();
        s.page = m_page;
        steps.append(s);
    }

    const int width = m_content.width();
    Step date;
    date.kind = Step::Date;
    date.rect = QRect(m_content.left(), m_y, width, dateHeight);
    steps.append(date);
    // Date and header are never split; only the text breaks across pages.
    m_y += dateHeight + 5;

    Step header;
    header.kind = Step::Header;
    header.rect = QRect(m_content.left(), m_y, width, headerHeight);
    steps.append(header);
    m_y += headerHeight + 5;

    // Lines go into one block per page; a page is only left when something
    // is on it already.
    Step text;
    text.kind = Step::Text;
    text.rect = QRect(m_content.left(), m_y, width, 0);
    for (int i = 0; i < textLineHeights.size(); ++i) {
        const int h = textLineHeights.at(i);
        // A line taller than a whole page still goes onto an empty page and runs past its bottom,
        // since y at the top blocks another break.
        if (!hasRoomFor(h) && m_y > m_content.top()) {
            // A block with no lines yet is left out, for example text whose first line does not
            // fit under the header.
            if (text.lineCount > 0)
                steps.append(text);
            newPage(steps);
            text.rect = QRect(m_content.left(), m_y, width, 0);
            text.firstLine = i;
            text.lineCount = 0;
        }
        text.rect.setHeight(text.rect.height() + h);
        ++text.lineCount;
        m_y += h;
    }
    // The last block is added even when empty, so a message without text lines still gives one
    // Text step with lineCount 0.
    steps.append(text);
    // The 30-unit gap may push y past the bottom; the next message's ensureSpace then starts a
    // page.
    m_y += 30;
    return steps;
}
