#include "gui/AnimWnd.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace gui
{

namespace
{

int mix(int from, int to, double t)
{
    return from + static_cast<int>(std::lround((to - from) * t));
}

QRect mix(const QRect& from, const QRect& to, double t)
{
    return QRect(mix(from.left(), to.left(), t), mix(from.top(), to.top(), t),
                 mix(from.width(), to.width(), t), mix(from.height(), to.height(), t));
}

} // namespace

QRect taskBarSlot(const QRect& frame, int stripHeight, const QRect& screen)
{
    const int width = std::clamp(frame.width() / 4, 48, 200);
    const int rightmost = std::max(screen.left(), screen.left() + screen.width() - width);
    const int left = std::clamp(frame.center().x() - width / 2, screen.left(), rightmost);
    return QRect(left, screen.top() + screen.height() - stripHeight, width, stripHeight);
}

QRect minimizePath(const QRect& frame, int stripHeight, const QRect& screen, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    const QRect strip(frame.left(), frame.top(), frame.width(), std::min(stripHeight, frame.height()));
    if (t <= kCollapseShare)
        return mix(frame, strip, t / kCollapseShare);
    return mix(strip, taskBarSlot(frame, strip.height(), screen),
               (t - kCollapseShare) / (1.0 - kCollapseShare));
}

namespace
{

const QString kOnePerForm = QStringLiteral("AnimateWindowはフォームに一つしか置けません");

QList<QWidget*>& animatedForms()
{
    static QList<QWidget*> forms;
    return forms;
}

TAnimateWindow* g_applicationHook = nullptr; // the component on the main form

// QUILLPOD_EFFECT_SLOWDOWN=n (1..50) plays the effect n times slower, so that its frames
// can be captured from outside (scripts/animation-frames.sh).
int slowdown()
{
    static const int factor = std::clamp(qEnvironmentVariableIntValue("QUILLPOD_EFFECT_SLOWDOWN"), 1, 50);
    return factor;
}
TAnimateWindow::Drawing g_drawing = TAnimateWindow::Drawing::Auto;

// The form that stands for the whole application.
QWidget* applicationForm(QWidget* from)
{
    if (QWidget* main = TAnimateWindow::mainForm())
        return main;
    QWidget* w = from ? from->window() : nullptr;
    while (w && w->parentWidget())
        w = w->parentWidget()->window();
    return w;
}

bool applicationMinimized(QWidget* from)
{
    QWidget* main = applicationForm(from);
    return main && main->isMinimized();
}

} // namespace

// The picture of the form that travels during the effect: a window of its own above
// everything, untouched by the window manager and by the mouse. Without a backdrop the
// window itself moves along the path. With one (a picture of the desktop as it was
// while the form was minimised) it covers the whole way and draws that desktop under
// the travelling picture, so a form the window manager has already put back stays out
// of sight until the effect has brought it there.
class TAnimateWindow::Ghost : public QWidget
{
public:
    struct Picture {
        QPixmap shot; // the form's client area
        QRect frame;  // the form's frame, global
        QRect client; // its client area, global
        QString title;
        QPixmap backdrop; // may be null
        QRect canvas;     // what the backdrop shows, global
    };

    explicit Ghost(Picture picture)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
          m_picture(std::move(picture))
    {
        setObjectName(QStringLiteral("AnimateWindowEffect"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        if (!m_picture.backdrop.isNull())
            setGeometry(m_picture.canvas);
    }

    // Puts the travelling picture at `piece` (global).
    void place(const QRect& piece)
    {
        if (m_picture.backdrop.isNull()) {
            setGeometry(piece);
            m_piece = rect();
        } else {
            m_piece = piece.translated(-m_picture.canvas.topLeft());
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (!m_picture.backdrop.isNull())
            p.drawPixmap(0, 0, m_picture.backdrop);
        const QRect r = m_piece;
        if (r.isEmpty())
            return;
        // Shaped like the form: the decoration in the title bar's colour, the form's own
        // picture in the share its client area takes. Once squeezed to a strip, only the
        // title bar is left.
        const QPalette& pal = palette();
        p.fillRect(r, pal.color(QPalette::Active, QPalette::Highlight));
        const QRect& frame = m_picture.frame;
        const QRect& client = m_picture.client;
        if (frame.width() > 0 && frame.height() > 0) {
            const double sx = double(r.width()) / frame.width();
            const double sy = double(r.height()) / frame.height();
            const QRect inner(r.left() + int(std::lround((client.left() - frame.left()) * sx)),
                              r.top() + int(std::lround((client.top() - frame.top()) * sy)),
                              int(std::lround(client.width() * sx)), int(std::lround(client.height() * sy)));
            if (r.height() >= std::max(48, frame.height() / 5))
                p.drawPixmap(inner, m_picture.shot);
            else if (r.height() >= 10) {
                p.setPen(pal.color(QPalette::Active, QPalette::HighlightedText));
                const QRect text = r.adjusted(6, 0, -6, 0);
                p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                           p.fontMetrics().elidedText(m_picture.title, Qt::ElideRight, text.width()));
            }
        }
        p.setPen(pal.color(QPalette::Active, QPalette::Shadow));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }

private:
    Picture m_picture;
    QRect m_piece;
};

QWidget* TAnimateWindow::checkedOwner(QWidget* owner)
{
    if (!owner)
        throw std::invalid_argument("TAnimateWindow needs the form it sits on");
    // Checked before anything is built or hooked, so the component already on the form
    // and the list stay as they are.
    if (animatedForms().contains(owner))
        throw AnimateWindowError(kOnePerForm);
    return owner;
}

TAnimateWindow::TAnimateWindow(QWidget* owner) : QObject(checkedOwner(owner)), m_host(owner), m_guard(owner)
{
    // The first form the program makes becomes its main form; its component stands in
    // for the application.
    if (!g_applicationHook) {
        g_applicationHook = this;
        m_hooksApplication = true;
    }
    m_minimized = owner->isMinimized();
    owner->installEventFilter(this);
    animatedForms().append(owner);
}

TAnimateWindow::~TAnimateWindow()
{
    finishAnimation(false);
    if (m_hooksApplication && g_applicationHook == this)
        g_applicationHook = nullptr;
    animatedForms().removeOne(m_host);
    if (m_guard)
        m_guard->removeEventFilter(this);
}

QList<QWidget*> TAnimateWindow::AnimatedForms()
{
    return animatedForms();
}

QWidget* TAnimateWindow::mainForm()
{
    return g_applicationHook ? g_applicationHook->m_host : nullptr;
}

void TAnimateWindow::setDrawing(Drawing drawing)
{
    g_drawing = drawing;
}

void TAnimateWindow::minimizeApplication(QWidget* from)
{
    QWidget* main = applicationForm(from);
    if (!main || main->isMinimized())
        return;
    // The main form's component sees the change and plays the effect.
    main->setWindowState(main->windowState() | Qt::WindowMinimized);
}

void TAnimateWindow::restoreApplication(QWidget* from)
{
    QWidget* main = applicationForm(from);
    if (!main)
        return;
    if (main->isMinimized()) {
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    } else if (!main->isVisible()) {
        if (g_applicationHook && g_applicationHook->m_host == main)
            g_applicationHook->applicationRestored();
        else
            main->show();
    } else {
        return;
    }
    if (!main->isVisible())
        main->show();
    main->activateWindow();
}

bool TAnimateWindow::shouldDraw() const
{
    switch (g_drawing) {
    case Drawing::Never:
        return false;
    case Drawing::Always:
        return true;
    case Drawing::Auto:
        break;
    }
    // Only X11 leaves minimising undrawn; there the window manager's frame around the
    // form shows that a window manager runs at all.
    return QGuiApplication::platformName() == QLatin1String("xcb") && m_host->isVisible() &&
           m_host->screen() && m_host->frameGeometry() != m_host->geometry();
}

bool TAnimateWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_host)
        return false;
    switch (event->type()) {
    case QEvent::WindowStateChange: {
        const bool minimized = m_host->isMinimized();
        if (minimized == m_minimized)
            break;
        m_minimized = minimized;
        if (isMain()) {
            if (minimized)
                applicationMinimized();
            else
                applicationRestored();
        } else if (minimized) {
            // Another form minimises the whole application, after this change is done.
            QMetaObject::invokeMethod(
                qApp, [form = m_guard] { minimizeApplication(form); }, Qt::QueuedConnection);
        }
        break;
    }
    case QEvent::ZOrderChange:
        // Being brought to the front while the application is minimised restores it.
        if (gui::applicationMinimized(m_host))
            QMetaObject::invokeMethod(
                qApp, [form = m_guard] { restoreApplication(form); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false; // the form's own handling always follows
}

void TAnimateWindow::applicationMinimized()
{
    play(true, &TAnimateWindow::OnMinimize);
}

void TAnimateWindow::applicationRestored()
{
    m_minimized = m_host->isMinimized();
    if (!m_host->isVisible())
        m_host->show();
    // Forms that went down with the application come back with it.
    for (QWidget* form : animatedForms())
        if (form != m_host && form->isMinimized())
            form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    play(false, &TAnimateWindow::OnRestore);
}

void TAnimateWindow::play(bool minimizing, TNotifyEvent TAnimateWindow::*event)
{
    finishAnimation(true); // an effect still running ends here, with its event
    if (!shouldDraw()) {
        m_backdrop = {};
        raiseEvent(event);
        return;
    }
    QScreen* screen = m_host->screen();
    Ghost::Picture picture;
    picture.frame = m_host->frameGeometry();
    picture.client = m_host->geometry();
    picture.title = m_host->windowTitle();
    picture.shot = m_host->grab();
    const QRect desk = screen ? screen->availableGeometry() : picture.frame;
    const int strip = std::max(6, picture.client.top() - picture.frame.top());
    const QRect way = picture.frame | gui::taskBarSlot(picture.frame, strip, desk);
    // The desktop taken while the form was away is only good for the same place.
    if (!minimizing && m_backdrop.area == way && !m_backdrop.picture.isNull()) {
        picture.backdrop = m_backdrop.picture;
        picture.canvas = way;
    }
    m_backdrop = {};

    m_ghost = std::make_unique<Ghost>(std::move(picture));
    m_pending = event;
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(gui::kDurationMs * slowdown());
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    m_animation->setStartValue(minimizing ? 0.0 : 1.0);
    m_animation->setEndValue(minimizing ? 1.0 : 0.0);
    const QRect frame = m_host->frameGeometry();
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this, frame, strip, desk](const QVariant& value) {
                if (m_ghost)
                    m_ghost->place(gui::minimizePath(frame, strip, desk, value.toDouble()));
            });
    connect(m_animation, &QVariantAnimation::finished, this,
            [this, minimizing, way, screen = QPointer<QScreen>(screen)] {
                if (minimizing && screen)
                    takeBackdrop(screen, way);
                finishAnimation(true); // last: the event's handler may end this component
            });
    m_ghost->place(gui::minimizePath(frame, strip, desk, minimizing ? 0.0 : 1.0));
    m_ghost->show();
    m_animation->start();
}

void TAnimateWindow::takeBackdrop(QScreen* screen, const QRect& area)
{
    // A moment after the effect, once the windows underneath have painted themselves.
    QTimer::singleShot(120, this, [this, guard = QPointer<QScreen>(screen), area] {
        if (!guard || !m_host->isMinimized() || isAnimating())
            return;
        const QRect local = area.translated(-guard->geometry().topLeft());
        m_backdrop.picture = guard->grabWindow(0, local.x(), local.y(), local.width(), local.height());
        m_backdrop.area = area;
    });
}

void TAnimateWindow::finishAnimation(bool raise)
{
    if (!m_animation)
        return;
    QVariantAnimation* animation = std::exchange(m_animation, nullptr);
    animation->disconnect(this);
    animation->stop();
    animation->deleteLater();
    m_ghost.reset();
    const auto event = std::exchange(m_pending, nullptr);
    if (raise && event)
        raiseEvent(event);
}

void TAnimateWindow::raiseEvent(TNotifyEvent TAnimateWindow::*event)
{
    // A copy: the handler may well destroy the form, and this component with it.
    const TNotifyEvent handler = this->*event;
    if (handler)
        handler(QCoreApplication::instance());
}

} // namespace gui
