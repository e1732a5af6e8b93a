#include "gui/ToolGlyphs.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace gui
{

namespace
{

// Every glyph is drawn on a 24 x 24 grid and scaled.
constexpr qreal kGrid = 24.0;

const QColor kInk(60, 60, 60);

void drawSend(QPainter& p)
{
    // A paper plane flying to the upper right.
    QPainterPath wing;
    wing.moveTo(2.5, 11.5);
    wing.lineTo(21.5, 3.0);
    wing.lineTo(15.5, 21.0);
    wing.lineTo(11.0, 14.0);
    wing.closeSubpath();
    p.setPen(QPen(QColor(24, 84, 168), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(66, 133, 230));
    p.drawPath(wing);
    QPainterPath fold;
    fold.moveTo(21.5, 3.0);
    fold.lineTo(11.0, 14.0);
    fold.lineTo(10.5, 19.5);
    fold.lineTo(13.2, 17.0);
    p.setBrush(QColor(170, 200, 245));
    p.drawPath(fold);
}

void drawPhoneBook(QPainter& p)
{
    // A bound book with index tabs and a person on its cover.
    p.setPen(QPen(QColor(120, 60, 20), 1.2));
    p.setBrush(QColor(196, 110, 48));
    p.drawRoundedRect(QRectF(4.5, 2.5, 14.0, 19.0), 1.5, 1.5);
    p.setBrush(QColor(150, 80, 30));
    p.drawRect(QRectF(4.5, 2.5, 2.5, 19.0));
    p.setPen(Qt::NoPen);
    const QColor tabs[] = {QColor(230, 70, 60), QColor(70, 160, 80), QColor(60, 120, 220)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(tabs[i]);
        p.drawRect(QRectF(18.5, 4.5 + i * 5.5, 2.5, 3.5));
    }
    p.setBrush(QColor(255, 240, 220));
    p.drawEllipse(QPointF(12.5, 9.0), 2.6, 2.6);
    QPainterPath body;
    body.moveTo(7.8, 17.5);
    body.cubicTo(8.3, 12.5, 16.7, 12.5, 17.2, 17.5);
    body.closeSubpath();
    p.drawPath(body);
}

void drawClear(QPainter& p)
{
    // An eraser lying across a stroke it has half wiped out.
    p.setPen(QPen(QColor(150, 150, 150), 1.4, Qt::DashLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5, 21.0), QPointF(21.5, 21.0));
    p.translate(12.0, 11.5);
    p.rotate(-35);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(240, 130, 150));
    p.drawRoundedRect(QRectF(-9.0, -4.0, 11.0, 8.0), 1.5, 1.5);
    p.setBrush(QColor(245, 245, 245));
    p.drawRoundedRect(QRectF(2.0, -4.0, 7.0, 8.0), 1.5, 1.5);
}

void drawSettings(QPainter& p)
{
    // A gear wheel of eight teeth.
    QPainterPath gear;
    constexpr int kTeeth = 8;
    constexpr qreal kOuter = 10.0;
    constexpr qreal kInner = 7.5;
    for (int i = 0; i < kTeeth * 4; ++i) {
        const qreal angle = (i - 0.5) * std::numbers::pi / (kTeeth * 2);
        const qreal r = (i % 4 == 1 || i % 4 == 2) ? kOuter : kInner;
        const QPointF at(12.0 + r * std::cos(angle), 12.0 + r * std::sin(angle));
        if (i == 0)
            gear.moveTo(at);
        else
            gear.lineTo(at);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(12.0, 12.0), 3.2, 3.2);
    p.setPen(QPen(QColor(70, 75, 85), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(140, 150, 165));
    p.drawPath(gear);
}

void drawExit(QPainter& p)
{
    // An open door with an arrow leaving through it.
    p.setPen(QPen(kInk, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(13.5, 6.5), QPointF(13.5, 2.5), QPointF(3.5, 2.5), QPointF(3.5, 21.5),
                              QPointF(13.5, 21.5), QPointF(13.5, 17.5)}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 60, 50));
    QPainterPath arrow;
    arrow.moveTo(7.5, 10.5);
    arrow.lineTo(15.5, 10.5);
    arrow.lineTo(15.5, 6.5);
    arrow.lineTo(22.0, 12.0);
    arrow.lineTo(15.5, 17.5);
    arrow.lineTo(15.5, 13.5);
    arrow.lineTo(7.5, 13.5);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

} // namespace

QIcon toolGlyph(ToolGlyph glyph, int size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kGrid, size / kGrid);
    switch (glyph) {
    case ToolGlyph::Send:
        drawSend(p);
        break;
    case ToolGlyph::PhoneBook:
        drawPhoneBook(p);
        break;
    case ToolGlyph::Clear:
        drawClear(p);
        break;
    case ToolGlyph::Settings:
        drawSettings(p);
        break;
    case ToolGlyph::Exit:
        drawExit(p);
        break;
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace gui
