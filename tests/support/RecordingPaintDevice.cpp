// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingPaintDevice.h"

#include <QPageSize>
#include <QPaintEngine>

// Records each text item into its device's list, together with the sheet the device is on, the
// current pen colour and the position mapped through the current transform. Pixmaps are accepted
// and dropped.
class RecordingPaintEngine : public QPaintEngine
{
public:
    explicit RecordingPaintEngine(RecordingPaintDevice *device)
        : QPaintEngine(QPaintEngine::AllFeatures)
        , m_device(device)
    {}

    // The state is reset at each begin, so a second painter does not inherit the last painter's
    // pen or transform.
    bool begin(QPaintDevice *) override
    {
        // A painter starts with a black pen and reports only changes.
        m_pen = QColor(Qt::black);
        m_transform = QTransform();
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // A state carries only what changed, so each part is read only when its dirty flag is set.
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyPen)
            m_pen = state.pen().color();
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }

    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}

    void drawTextItem(const QPointF &p, const QTextItem &textItem) override
    {
        RecordingPaintDevice::Text t;
        t.sheet = m_device->m_sheet;
        t.text = textItem.text();
        // A point (10, 20) drawn under a translation of (0, 100) is recorded at (10, 120).
        t.position = m_transform.map(p);
        t.colour = m_pen;
        m_device->m_texts.append(t);
    }

private:
    RecordingPaintDevice *m_device;
    QColor m_pen;
    QTransform m_transform;
};

// The engine keeps a pointer back to this device, which owns it through the unique_ptr.
RecordingPaintDevice::RecordingPaintDevice(const QPageLayout &layout, int dpi)
    : m_layout(layout)
    , m_dpi(dpi)
    , m_engine(std::make_unique<RecordingPaintEngine>(this))
{}

// Defined here, where RecordingPaintEngine is a complete type, so that the unique_ptr can delete
// it.
RecordingPaintDevice::~RecordingPaintDevice() = default;

QPageLayout RecordingPaintDevice::defaultLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20), QPageLayout::Point);
}

// When a failure is asked for, the sheet count stays as it was.
bool RecordingPaintDevice::newPage()
{
    if (m_failNewPage)
        return false;
    ++m_sheet;
    return true;
}

QList<RecordingPaintDevice::Text> RecordingPaintDevice::textsOn(int sheet) const
{
    QList<Text> list;
    for (const Text &t : m_texts) {
        if (t.sheet == sheet)
            list.append(t);
    }
    return list;
}

QPaintEngine *RecordingPaintDevice::paintEngine() const
{
    return m_engine.get();
}

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const
{
    // Sizes come from the paint rectangle, the page less its margins, at m_dpi. For the default
    // layout, A4 is 595 by 842 points, less 40 each way that is 555 by 802, which at 96 dpi is
    // about 740 by 1069 pixels.
    const QRect paint = m_layout.paintRectPixels(m_dpi);
    switch (metric) {
    case PdmWidth:
        return paint.width();
    case PdmHeight:
        return paint.height();
    case PdmWidthMM:
        return int(m_layout.paintRect(QPageLayout::Millimeter).width());
    case PdmHeightMM:
        return int(m_layout.paintRect(QPageLayout::Millimeter).height());
    case PdmNumColors:
        // The colour count is given as the largest int.
        return 0x7fffffff;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return m_dpi;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // The scaled ratio is the ratio of 1 multiplied by Qt's scale factor.
        return int(devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}
