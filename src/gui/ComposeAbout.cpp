// The compose window's side of the about window and of the minimise/restore effect.
#include "gui/AboutDialog.h"
#include "gui/AnimWnd.h"
#include "gui/ComposeWindow.h"
#include "gui/ProgramIcon.h"

#include <QApplication>

namespace gui
{

void ComposeWindow::createWindowEffects()
{
    // Every window of the program, and its task-bar entry, carries the program's icon.
    const QIcon icon = gui::programIcon();
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);

    // No events assigned: the compose window only wants the effect.
    AnimateWindow1 = new TAnimateWindow(this);
    AnimateWindow1->setObjectName(QStringLiteral("AnimateWindow1"));
}

void ComposeWindow::BitBtn3Click()
{
    if (AboutDialog* about = m_peers.about ? m_peers.about() : nullptr)
        about->exec();
}

} // namespace gui
