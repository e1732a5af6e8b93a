// Test programs run under the offscreen platform (unless told otherwise) with a fixed
// locale and time zone, whoever starts them: ctest, a developer or a script. They never reach
// the desktop's keyring: the session bus is one that does not exist, unless the script of the
// keyring tests has made a private one (or none) and says so in QP_TEST_KEYRING.
#include <QApplication>

#include <gtest/gtest.h>

#include <ctime>

namespace
{
// The offscreen platform says so every time a window asks for something it lacks.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    previousHandler(type, context, message);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("TZ", "Asia/Tokyo");
    if (qEnvironmentVariableIsEmpty("QP_TEST_KEYRING"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillpod-tests-reach-no-session-bus");
    tzset();
    previousHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillpod"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
