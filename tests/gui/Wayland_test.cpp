// The program on a Wayland compositor (tests/packaging/wayland.sh starts Weston's headless
// compositor and runs these with QT_QPA_PLATFORM=wayland; elsewhere they are skipped): the
// windows map, a real box maps, a send completes, the settings open and close, and
// minimising and restoring, which a Wayland client cannot place itself, go through quietly.
#include "SendFixture.h"
#include "gui/Dialogs.h"
#include "support/RealSmtpServer.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

namespace
{

using namespace sendtest;

class OnWayland : public SendWindow
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            GTEST_SKIP() << "not on Wayland (tests/packaging/wayland.sh runs these there)";
        SendWindow::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(composeWindow()));
    }
};

TEST_F(OnWayland, TheComposeWindowAndARealBoxMap)
{
    EXPECT_TRUE(composeWindow()->windowHandle()->isExposed());
    // A box of the platform's own, not the tests' recorder.
    gui::setRecorder(nullptr);
    bool mapped = false;
    QTimer::singleShot(0, [&mapped] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    box = b;
        }
        ASSERT_NE(box, nullptr);
        mapped = QTest::qWaitForWindowExposed(box);
        box->accept();
    });
    gui::warn(QStringLiteral("設定を済ませてからご利用ください。"));
    gui::setRecorder(&dialogs);
    EXPECT_TRUE(mapped);
}

TEST_F(OnWayland, ASendCompletes)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    setBody("hello from wayland");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("送信完了"));
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(server.messages().at(0).content.contains("hello from wayland"));
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
}

TEST_F(OnWayland, TheSettingsOpenAndClose)
{
    gui::SettingsDialog* settings = settingsDialog();
    bool mapped = false;
    whenShown(settings, [&] {
        mapped = QTest::qWaitForWindowExposed(settings);
        QTest::keyClick(settings, Qt::Key_Escape);
    });
    settings->exec();
    EXPECT_TRUE(mapped);
    EXPECT_FALSE(settings->isVisible());
}

// Wayland leaves minimising and restoring to the compositor (a client cannot bring itself back)
// and lets no client place windows: the effect, which draws windows of its own at set places,
// stays off, and a window shown again after a minimise maps again.
TEST_F(OnWayland, MinimisingDrawsNothingAndTheWindowMapsAgain)
{
    composeWindow()->showMinimized();
    QTest::qWait(200);
    int visibleOthers = 0; // no picture of the effect's own
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != composeWindow())
            ++visibleOthers;
    EXPECT_EQ(visibleOthers, 0);
    composeWindow()->hide();
    composeWindow()->showNormal();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(composeWindow()));
}

} // namespace
