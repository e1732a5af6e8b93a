#include "config/Delivery.h"
#include "config/Settings.h"
#include "gui/ComposeWindow.h"
#include "gui/DeliveryDialog.h"
#include "gui/LogViewer.h"
#include "gui/SettingsDialog.h"
#include "platform/Failure.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace
{

const QString kIni = QStringLiteral("Quillpod.Ini");
const QString kLog = QStringLiteral("Quillpod.log");

QByteArray ini(const QByteArray& configuration, const QByteArray& version)
{
    return "[Configuration]\r\n" + configuration + "[Application]\r\nVer=" + version + "\r\n";
}

// Until the settings window is made, the settings in force are what start-up read, cut and
// converted as the window's fields take them; made later, the window shows the same, and
// start-up's boxes come at start-up only, not again when the window is made.
struct InForceCase {
    const char* name;
    QByteArray configuration; // the [Configuration] lines
    QByteArray version;       // [Application] Ver
    int startUpBoxes;
};

class SettingsBeforeTheirWindow : public ::testing::TestWithParam<InForceCase>
{
};

TEST_P(SettingsBeforeTheirWindow, AreWhatItsFieldsShowOnceMade)
{
    const InForceCase& c = GetParam();
    const TempHome home;
    home.write(kIni, ini(c.configuration, c.version));
    DialogRecorder dialogs;
    const gui::Application app({});
    EXPECT_EQ(dialogs.boxes().size(), c.startUpBoxes) << dialogs.texts().join(u'|').toStdString();
    gui::SettingsInForce* inForce = runningApp()->settingsInForce();
    ASSERT_NE(inForce, nullptr);
    ASSERT_EQ(inForce->madeWindow(), nullptr);
    const QByteArray address = inForce->myAddress();
    const QByteArray server = inForce->server();
    const bool queue = inForce->queueFailed();
    const config::Delivery delivery = inForce->delivery();
    EXPECT_EQ(composeWindow()->senderAddress(), address);
    EXPECT_EQ(composeWindow()->smtpServer(), server);

    dialogs.clear();
    gui::SettingsDialog* window = settingsDialog();
    ASSERT_EQ(inForce->madeWindow(), window);
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(window->myAddress(), address);
    EXPECT_EQ(window->server(), server);
    EXPECT_EQ(window->queueFailed(), queue);
    EXPECT_EQ(window->delivery(), delivery);
    EXPECT_EQ(window->AppVersion, config::kAppVersion);
    EXPECT_EQ(window->Delivery1->Edit2->text(), delivery.user);

    // From now on the fields are in force.
    window->Edit1->setText(QStringLiteral("typed@example.org"));
    EXPECT_EQ(inForce->myAddress(), "typed@example.org");
    EXPECT_EQ(composeWindow()->senderAddress(), "typed@example.org");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBeforeTheirWindow,
    ::testing::Values(
        InForceCase{"configured",
                    "MyAddress=me@example.org\r\nServer=smtp.example.org\r\nQueue=1\r\nPort=587\r\n"
                    "Security=starttls\r\nUser=taro\r\n",
                    config::kAppVersion, 0},
        InForceCase{"notConfigured", "MyAddress=me@example.org\r\n", config::kAppVersion, 1},
        InForceCase{"newVersion", "MyAddress=me@example.org\r\nServer=smtp.example.org\r\n", "0.99", 2},
        // Longer than a field holds: cut as the field cuts it.
        InForceCase{"overLongAddress",
                    "MyAddress=" + QByteArray(3000, 'a') + "@example.org\r\nServer=smtp.example.org\r\n",
                    config::kAppVersion, 0},
        // Shift_JIS that does not come back as the same bytes: as the field gives it back.
        InForceCase{"brokenShiftJis", "MyAddress=me\x82@example.org\r\nServer=\x81\x40host\xFD\r\n",
                    config::kAppVersion, 0}),
    support::caseName);

// A certificate trusted from a refused send's box before the settings window was ever opened:
// in force at once, stored, and shown by the window when it is made.
TEST(SettingsBeforeTheirWindowAlso, TakeATrustedFingerprint)
{
    const TempHome home;
    home.write(kIni, ini("MyAddress=me@example.org\r\nServer=smtp.example.org\r\n", config::kAppVersion));
    const DialogRecorder dialogs;
    const gui::Application app({});
    gui::SettingsInForce* inForce = runningApp()->settingsInForce();
    ASSERT_EQ(inForce->madeWindow(), nullptr);
    inForce->trustFingerprint("AB:CD:EF");
    EXPECT_EQ(inForce->delivery().fingerprint, "AB:CD:EF");
    EXPECT_EQ(config::readDelivery().fingerprint, "AB:CD:EF");
    EXPECT_EQ(settingsDialog()->Delivery1->Edit5->text(), QStringLiteral("AB:CD:EF"));
    EXPECT_EQ(settingsDialog()->delivery().fingerprint, "AB:CD:EF");
}

// The send log before its viewer is made: start-up makes a missing one; a record goes into the
// file, the settings' Clear empties it, and the viewer, made later, shows the file as it is.
TEST(LogBeforeItsViewer, IsWrittenAndClearedAndTheViewerShowsIt)
{
    const TempHome home;
    home.write(kIni, ini("MyAddress=me@example.org\r\nServer=smtp.example.org\r\n", config::kAppVersion));
    const DialogRecorder dialogs;
    const gui::Application app({});
    EXPECT_TRUE(home.exists(kLog));
    const delivery::LogRecord record{{},      "to@example.jp", "1234", "me@example.org", "smtp.example.org",
                                     {"body"}};
    composeWindow()->peers().appendLog(record);
    const QByteArray written = home.read(kLog);
    EXPECT_TRUE(written.startsWith("Quillpod Log=======")) << written.toStdString();
    EXPECT_TRUE(written.contains("To : to@example.jp")) << written.toStdString();

    gui::clearLog(nullptr);
    EXPECT_EQ(home.read(kLog), QByteArray());
    composeWindow()->peers().appendLog(record);
    gui::LogViewer* viewer = logViewer();
    viewer->show();
    QApplication::processEvents();
    // The view's lines, the file's last line break not being a line of its own.
    EXPECT_EQ(viewer->RichEdit1->toPlainText().toUtf8() + '\n', home.read(kLog).replace("\r\n", "\n"));
    viewer->hide();

    QFile::remove(home.path(kLog));
    EXPECT_THROW(gui::clearLog(nullptr), platform::PlatformError);
    EXPECT_FALSE(home.exists(kLog));
}

} // namespace
