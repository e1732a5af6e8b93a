#include "gui/AboutDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{

// The widgets of `window`, the window itself first, that the style has not polished yet (not
// those of the windows it owns).
QStringList unpolished(const QWidget* window)
{
    QStringList names;
    QList<const QWidget*> widgets{window};
    for (const QWidget* child : window->findChildren<QWidget*>())
        if (child->window() == window)
            widgets.append(child);
    for (const QWidget* w : widgets)
        if (!w->testAttribute(Qt::WA_WState_Polished))
            names.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    return names;
}

// The windows that stay hidden at start-up are polished (the style's look applied) when they
// are first shown, not while the start-up's event loop first runs; the main window is, as it
// is on screen.
TEST(StartUp, HiddenWindowsArePolishedWhenFirstShownAndNotBefore)
{
    const TempHome home;
    const DialogRecorder dialogs;
    const gui::Application app({});
    QApplication::sendPostedEvents();
    QApplication::processEvents();

    EXPECT_EQ(unpolished(composeWindow()), QStringList());
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{aboutDialog(), settingsDialog(), splitPreviewDialog()}) {
        ASSERT_NE(hidden, nullptr);
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
        EXPECT_FALSE(hidden->testAttribute(Qt::WA_WState_Polished)) << hidden->objectName().toStdString();
    }
    EXPECT_FALSE(settingsDialog()->Edit1->testAttribute(Qt::WA_WState_Polished));

    for (QWidget* hidden :
         std::initializer_list<QWidget*>{aboutDialog(), settingsDialog(), splitPreviewDialog()}) {
        hidden->show();
        QApplication::processEvents();
        EXPECT_EQ(unpolished(hidden), QStringList()) << hidden->objectName().toStdString();
        hidden->hide();
    }
}

} // namespace
