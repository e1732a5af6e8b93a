// A text label that behaves as a link: the pointing-hand cursor, optional colours while
// the pointer is over it or pressed on it (HotTrack), and, when Executable, its caption
// handed to the desktop's handler for web and mail addresses as soon as any mouse
// button goes down on it.
#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

class QUrl;

namespace gui
{

class TURLLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(bool Executable READ Executable WRITE setExecutable)
    Q_PROPERTY(bool HotTrack READ HotTrack WRITE setHotTrack)
    Q_PROPERTY(QColor HotColor READ HotColor WRITE setHotColor)
    Q_PROPERTY(QColor PushedColor READ PushedColor WRITE setPushedColor)
public:
    explicit TURLLabel(QWidget* parent = nullptr);
    explicit TURLLabel(const QString& caption, QWidget* parent = nullptr);

    bool Executable() const { return m_executable; }
    void setExecutable(bool on) { m_executable = on; }

    // The three setters repaint only when the value changes.
    bool HotTrack() const { return m_hotTrack; }
    void setHotTrack(bool on);
    QColor HotColor() const { return m_hotColor; }
    void setHotColor(const QColor& colour);
    QColor PushedColor() const { return m_pushedColor; }
    void setPushedColor(const QColor& colour);

    // The text colour when the pointer came in, put back when it leaves.
    QColor SavedColor() const { return m_savedColor; }

    // The colour the caption is drawn in.
    QColor fontColor() const;
    void setFontColor(const QColor& colour);

    // Who opens a caption; tests install a recorder, nullptr restores the desktop's
    // handler. Only web (http, https) and mail (mailto) addresses ever reach it.
    using UrlOpener = std::function<void(const QUrl&)>;
    static void setUrlOpener(UrlOpener opener);
    // The caption as an address the label may open, or an invalid QUrl.
    static QUrl openableUrl(const QString& caption);

    // The defaults: clAqua and clRed.
    static constexpr QRgb kDefaultHotColor = 0x00ffff;
    static constexpr QRgb kDefaultPushedColor = 0xff0000;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openCaption() const;

    bool m_executable = false;
    bool m_hotTrack = true;
    bool m_pointerInside = false; // between an enter and its leave
    QColor m_savedColor = QColor(Qt::black);
    QColor m_hotColor = QColor(kDefaultHotColor);
    QColor m_pushedColor = QColor(kDefaultPushedColor);
};

} // namespace gui
