#include "gui/URLLabel.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QUrl>

#include <utility>

namespace gui
{

namespace
{

TURLLabel::UrlOpener& urlOpener()
{
    static TURLLabel::UrlOpener opener;
    return opener;
}

} // namespace

TURLLabel::TURLLabel(QWidget* parent) : TURLLabel(QString(), parent) {}

TURLLabel::TURLLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent)
{
    // The caption is an address, never markup, and the label does its own opening.
    setTextFormat(Qt::PlainText);
    setOpenExternalLinks(false);
    setCursor(Qt::PointingHandCursor);
}

void TURLLabel::setHotTrack(bool on)
{
    if (m_hotTrack == on)
        return;
    m_hotTrack = on;
    update();
}

void TURLLabel::setHotColor(const QColor& colour)
{
    if (m_hotColor == colour)
        return;
    m_hotColor = colour;
    update();
}

void TURLLabel::setPushedColor(const QColor& colour)
{
    if (m_pushedColor == colour)
        return;
    m_pushedColor = colour;
    update();
}

QColor TURLLabel::fontColor() const
{
    return palette().color(QPalette::Active, QPalette::WindowText);
}

void TURLLabel::setFontColor(const QColor& colour)
{
    // A disabled label keeps the style's greyed text.
    QPalette p = palette();
    p.setColor(QPalette::Active, QPalette::WindowText, colour);
    p.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    setPalette(p);
    update();
}

void TURLLabel::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

QUrl TURLLabel::openableUrl(const QString& caption)
{
    const QUrl url(caption.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return {};
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    if (scheme == QLatin1String("mailto"))
        return url.path().isEmpty() ? QUrl() : url;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.host().isEmpty() ? QUrl() : url;
    return {};
}

void TURLLabel::openCaption() const
{
    // A label is a reusable component: whatever its caption says, it hands over web and
    // mail addresses only, never a file or a program to run. What the handler makes of
    // the address is not examined.
    const QUrl url = openableUrl(text());
    if (!url.isValid())
        return;
    if (const UrlOpener& opener = urlOpener())
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

void TURLLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    // Window systems may repeat an enter without a leave between (a window entered
    // under a pointer that is already over the label); the colour found on the first
    // one is the one to go back to.
    if (std::exchange(m_pointerInside, true) || !m_hotTrack)
        return;
    m_savedColor = fontColor();
    setFontColor(m_hotColor);
}

void TURLLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (std::exchange(m_pointerInside, false) && m_hotTrack)
        setFontColor(m_savedColor);
}

void TURLLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    // Keep the press, so the release comes back to this label wherever it happens.
    event->accept();
    if (m_hotTrack)
        setFontColor(m_pushedColor);
    if (m_executable)
        openCaption();
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    event->accept();
    if (!m_hotTrack)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    setFontColor(inside ? m_hotColor : m_savedColor);
}

} // namespace gui
