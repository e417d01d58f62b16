// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessagePagePainter.h"

#include <QPagedPaintDevice>

#include "MessageText.h"
#include "WrappedText.h"

namespace
{

const QColor kSentColor(0, 128, 64);
const QColor kReceivedColor(0, 0, 255);
const QColor kTextColor(0, 0, 0);

// Header layouts kept at most; a print of many conversations starts over
// when there are more.
constexpr qsizetype kMaxHeads = 256;

} // namespace

// Dates use the system locale's short date-and-time pattern.
MessagePagePainter::MessagePagePainter()
    : m_dates(MessageDateFormat::systemShort())
{}

MessagePagePainter::~MessagePagePainter()
{
    // A painter still active here is ended, which completes the device's output. Its result is
    // lost, so callers that need to know of a failure call end.
    if (m_painter.isActive())
        m_painter.end();
}

bool MessagePagePainter::begin(QPagedPaintDevice *device)
{
    if (!device)
        return false;
    // The device itself starts each sheet and supplies the page layout.
    return begin(device, device->pageLayout(), [device] { return device->newPage(); });
}

bool MessagePagePainter::begin(QPaintDevice *device, const QPageLayout &pageLayout, PageFeed nextPage)
{
    // Refused while already painting, so one run is not begun over another.
    if (!device || m_painter.isActive())
        return false;
    // The paint rectangle is in pixels at the device's logical horizontal DPI. The margins come in
    // points and are used as the same units, as contentRect describes.
    const QRect pageRect = pageLayout.paintRectPixels(device->logicalDpiX());
    m_layout = MessagePageLayout(
        MessagePageLayout::contentRect(QSizeF(pageRect.size()), pageLayout.margins(QPageLayout::Point)));
    m_device = device;
    m_nextPage = std::move(nextPage);
    m_feedFailed = false;
    m_stopped = false;
    // Headers from a previous run are dropped, since they were wrapped to a width that may differ
    // now.
    m_heads.clear();
    m_headChat = nullptr;
    m_chatHeads[0].reset();
    m_chatHeads[1].reset();
    // If begin fails, the layout is already replaced but isActive stays false, so every drawing
    // call returns at once.
    if (!m_painter.begin(device))
        return false;
    m_painter.setFont(pageFont());
    drawPageNumber(m_layout.pageNumber());
    return true;
}

void MessagePagePainter::drawPageNumber(int page)
{
    m_painter.setPen(kTextColor);
    m_painter.drawText(m_layout.pageNumberRect(), Qt::AlignRight, QString::number(page));
}

void MessagePagePainter::startPage(int page)
{
    // A missing or failed feed is remembered for end, and painting goes on so that the rest of the
    // run is still laid out.
    if (!m_nextPage || !m_nextPage())
        m_feedFailed = true;
    // The pen is saved and restored because drawPageNumber sets it to black.
    const QPen pen = m_painter.pen();
    drawPageNumber(page);
    m_painter.setPen(pen);
}

void MessagePagePainter::ensureSpace(int need)
{
    if (!m_painter.isActive())
        return;
    if (m_layout.ensureSpace(need))
        startPage(m_layout.pageNumber());
}

const WrappedText &MessagePagePainter::headOf(const _MsgMessage *message)
{
    const int side = message->is_from_me ? 1 : 0;
    // The conversation's pair is dropped when the conversation changes, so the next message looks
    // its header up in m_heads again.
    if (message->chat != m_headChat) {
        m_headChat = message->chat;
        m_chatHeads[0].reset();
        m_chatHeads[1].reset();
    }
    if (!m_chatHeads[side]) {
        QString header = message->is_from_me ? QStringLiteral("To: ") : QStringLiteral("From: ");
        // A message without a chat gets just "To: " or "From: ".
        if (message->chat)
            header += message->chat->displayName(true);
        auto kept = m_heads.constFind(header);
        if (kept == m_heads.constEnd()) {
            // Clearing does not free the header in use: m_chatHeads holds its own shared pointer,
            // so the returned reference stays valid.
            if (m_heads.size() >= kMaxHeads)
                m_heads.clear();
            kept = m_heads.insert(header, std::make_shared<const WrappedText>(header, m_layout.width()));
        }
        m_chatHeads[side] = kept.value();
    }
    return *m_chatHeads[side];
}

void MessagePagePainter::drawMessage(const _MsgMessage *message)
{
    if (!message || !m_painter.isActive() || m_stopped)
        return;
    const int width = m_layout.width();
    // Date and text are wrapped anew for each message; only headers are cached.
    const WrappedText date(m_dates.format(message->date), width);
    const WrappedText &head = headOf(message);
    const WrappedText text(messageText(message), width, m_stop);
    // A stop during wrapping leaves this message undrawn, and every later drawMessage returns at
    // once.
    if (text.stopped()) {
        m_stopped = true;
        return;
    }

    const QColor colour = message->is_from_me ? kSentColor : kReceivedColor;
    const QList<MessagePageLayout::Step> steps =
        m_layout.placeMessage(date.height(), head.height(), text.lineHeights());
    for (const MessagePageLayout::Step &step : steps) {
        switch (step.kind) {
        case MessagePageLayout::Step::NewPage:
            // A stop between pages leaves the message partly drawn and skips its remaining steps,
            // although the layout has already moved past the whole message.
            if (m_stop && m_stop()) {
                m_stopped = true;
                return;
            }
            startPage(step.page);
            break;
        case MessagePageLayout::Step::Date:
            m_painter.setPen(colour);
            date.draw(m_painter, step.rect.topLeft());
            break;
        case MessagePageLayout::Step::Header:
            m_painter.setPen(colour);
            head.draw(m_painter, step.rect.topLeft());
            break;
        case MessagePageLayout::Step::Text:
            m_painter.setPen(kTextColor);
            // Only lines firstLine to firstLine + lineCount - 1 are drawn, at this step's
            // position.
            text.draw(m_painter, step.rect.topLeft(), step.firstLine, step.lineCount);
            break;
        }
    }
}

bool MessagePagePainter::end()
{
    if (!m_painter.isActive())
        return false;
    const bool ended = m_painter.end();
    // Even when the painter ends well, a page feed that failed earlier makes the run fail.
    return ended && !m_feedFailed;
}
