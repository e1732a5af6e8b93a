// How the windows behave as desktop windows: where Tab goes, what a close from the window
// manager means for a window that has no close box, and that such windows keep their size.
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/PhoneBookDialog.h"
#include "gui/SettingsDialog.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/ModalAnswer.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{

class WindowManners : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = std::make_unique<gui::Application>(QStringList{});
        composeWindow()->show();
        QApplication::setActiveWindow(composeWindow());
        ASSERT_TRUE(QTest::qWaitForWindowActive(composeWindow()));
        dialogs.clear();
    }

    TempHome home;
    DialogRecorder dialogs;
    std::unique_ptr<gui::Application> app;
};

TEST_F(WindowManners, TabInTheBodyMovesTheFocusOnAndTypesNothing)
{
    QPlainTextEdit* body = composeWindow()->Memo1;
    body->setFocus();
    QTest::keyClicks(body, QStringLiteral("ab"));
    QTest::keyClick(body, Qt::Key_Tab);
    EXPECT_EQ(body->toPlainText(), QStringLiteral("ab"));
    EXPECT_FALSE(body->hasFocus());
    EXPECT_EQ(composeWindow()->body(), QByteArray("ab"));
}

// Escape and a close from the window manager leave the settings window as OK does: the
// fields are stored. Without the override, the dialog would reject and store nothing.
TEST_F(WindowManners, EveryWayOutOfTheSettingsStoresAsOk)
{
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "Escape");
        const QString address =
            byClose ? QStringLiteral("close@example.org") : QStringLiteral("escape@example.org");
        gui::SettingsDialog* settings = settingsDialog();
        whenShown(settings, [settings, address, byClose] {
            settings->Edit1->setText(address);
            if (byClose)
                settings->close();
            else
                QTest::keyClick(settings, Qt::Key_Escape);
        });
        settings->exec();
        EXPECT_FALSE(settings->isVisible());
        EXPECT_TRUE(home.read(QStringLiteral("Quillpod.Ini")).contains("MyAddress=" + address.toLatin1()))
            << home.read(QStringLiteral("Quillpod.Ini")).constData();
    }
}

TEST_F(WindowManners, ACloseOfTheCompactionWindowIsCancel)
{
    composeWindow()->setBody("a b");
    gui::CompactionDialog* compaction = compactionDialog();
    whenShown(compaction, [compaction] { compaction->close(); });
    EXPECT_EQ(compaction->exec(), QDialog::Rejected);
    EXPECT_EQ(composeWindow()->body(), QByteArray("a b"));
}

// The phone book's address field is a flat button; empty, it would show nothing at all.
TEST_F(WindowManners, AnEmptyPhoneBookAddressShowsWhereToClick)
{
    gui::PhoneBookDialog* book = phoneBookDialog();
    ASSERT_TRUE(book->address().isEmpty());
    EXPECT_EQ(book->SpeedButton3->text(), QStringLiteral("クリックして送信先を設定"));
    EXPECT_EQ(book->SpeedButton3->accessibleName(), QStringLiteral("Address"));
    EXPECT_TRUE(book->SpeedButton3->property("empty").toBool());
}

TEST_F(WindowManners, WindowsWithoutCloseBoxKeepTheirSize)
{
    for (QDialog* dialog :
         {static_cast<QDialog*>(settingsDialog()), static_cast<QDialog*>(compactionDialog())}) {
        SCOPED_TRACE(qPrintable(dialog->objectName()));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
        dialog->hide();
    }
}

} // namespace
