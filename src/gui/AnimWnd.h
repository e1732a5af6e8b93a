// Minimise and restore effect for a form. Minimising the main form draws its window
// collapsing onto a strip along its top edge and the strip travelling to the task bar;
// restoring draws the way back. Then OnMinimize or OnRestore is raised, with the
// application object as Sender.
//
// The window manager minimises and restores windows on its own (title bar, window menu,
// its keyboard bindings, the task bar); the component learns of it from the form's
// window-state changes and draws the effect right after, in a window of its own above
// the desktop. A restore is drawn over a picture of the desktop taken while the form was
// away, so the form comes into sight only when the effect has brought it back. A
// component on any other form turns minimising that form into minimising the whole
// application; being brought to the front while the application is minimised restores
// it. Where the platform animates minimising itself, or there is no window manager
// (offscreen), nothing is drawn and the events follow at once.
// One component per form: AnimatedForms lists the forms that carry one.
// QUILLPOD_EFFECT_SLOWDOWN=n in the environment plays the effect n times slower (for
// capturing its frames).
#pragma once

#include "platform/Failure.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class QScreen;
class QVariantAnimation;
class QWidget;

namespace gui
{

// Raised by the constructor for a second component on one form.
class AnimateWindowError : public platform::PlatformError
{
public:
    using PlatformError::PlatformError;
};

// Length of one minimise or restore effect.
inline constexpr int kDurationMs = 200;

// Share of the effect spent collapsing the window onto its top strip.
inline constexpr double kCollapseShare = 0.4;

// Where the strip ends up: on the bottom edge of `screen`, under the window's centre.
QRect taskBarSlot(const QRect& frame, int stripHeight, const QRect& screen);

// The drawn rectangle at progress t (0..1) of a minimise: the window's frame, collapsing
// onto a strip of `stripHeight` along its top edge, then that strip moving to the task
// bar. A restore runs the same path from 1 to 0.
QRect minimizePath(const QRect& frame, int stripHeight, const QRect& screen, double t);

class TAnimateWindow : public QObject
{
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    // The owner is the form the component sits on (a top-level widget), which also owns
    // the component. Throws AnimateWindowError when the form already carries one.
    explicit TAnimateWindow(QWidget* owner);
    ~TAnimateWindow() override;
    TAnimateWindow(const TAnimateWindow&) = delete;
    TAnimateWindow& operator=(const TAnimateWindow&) = delete;

    TNotifyEvent OnMinimize; // after the minimise effect
    TNotifyEvent OnRestore;  // after the restore effect

    QWidget* HostForm() const { return m_host; }
    bool isAnimating() const { return m_animation != nullptr; }

    // The forms that carry a component, in order of creation.
    static QList<QWidget*> AnimatedForms();

    // The application's main form as the components see it: the form of the component
    // created when there was none (the first form the program makes), while it lives.
    static QWidget* mainForm();

    // Minimise or restore the whole application, that is its main form (found from
    // `from` when no component sits on it). Restoring also shows a hidden main form.
    static void minimizeApplication(QWidget* from = nullptr);
    static void restoreApplication(QWidget* from = nullptr);

    // Whether the effect is drawn. Auto draws it where a window manager decorates the
    // form on X11 and skips it elsewhere (offscreen, no window manager, platforms that
    // animate minimising themselves).
    enum class Drawing { Auto, Always, Never };
    static void setDrawing(Drawing drawing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QWidget* checkedOwner(QWidget* owner);
    bool isMain() const { return mainForm() == m_host; }
    bool shouldDraw() const;
    void applicationMinimized();
    void applicationRestored();
    // Draws the effect, then raises `event`; without drawing, raises it at once.
    void play(bool minimizing, TNotifyEvent TAnimateWindow::*event);
    void finishAnimation(bool raise);
    void raiseEvent(TNotifyEvent TAnimateWindow::*event);
    void takeBackdrop(QScreen* screen, const QRect& area);

    QWidget* m_host;           // the form; it owns this component
    QPointer<QWidget> m_guard; // the same form, while it lives
    bool m_minimized = false;  // the form's state as last seen
    bool m_hooksApplication = false;
    class Ghost;
    std::unique_ptr<Ghost> m_ghost;
    QVariantAnimation* m_animation = nullptr;
    TNotifyEvent TAnimateWindow::*m_pending = nullptr;
    struct Backdrop {
        QPixmap picture; // the desktop along the way, taken while minimised
        QRect area;
    } m_backdrop;
};

} // namespace gui
