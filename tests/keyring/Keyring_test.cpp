// The login's password in a real desktop keyring (gnome-keyring's Secret Service in a private
// D-Bus session, suites WithKeyring*), and without any session bus (NoKeyring*); run.sh makes
// both worlds and runs each suite in its own. The password is stored from the 詳細設定 window,
// read back by quillpod-send and by the compose window, and never shows in a file or output.
#include "cli/CliFixture.h"
#include "config/Delivery.h"
#include "config/Keyring.h"
#include "config/Settings.h"
#include "delivery/Outbox.h"
#include "delivery/Retry.h"
#include "gui/DeliveryDialog.h"
#include "gui/PasswordPrompt.h"
#include "gui/SendFixture.h"
#include "support/KeyringWait.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>

#include <functional>

namespace
{

const QByteArray kUser = "taro@example.jp";
const QByteArray kPassword = "pw-Kr7!keyring";

bool inWorld(const char* world)
{
    return qgetenv("QP_TEST_KEYRING") == world;
}

// Must be the key the program itself derives from its server and user; with another host or user
// the tests would look in the wrong entry.
QString keyOfTheTest()
{
    return config::keyFor("127.0.0.1", QString::fromLatin1(kUser));
}

// The defaults describe a run that never started: not finished, exit code -1.
struct SendRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// quillpod-send in the test's home, in the test's session (the bus, or none).
SendRun runSend(const TempHome& home, const QStringList& args, const QByteArray& body)
{
    QProcess p;
    p.setProgram(clitest::kProgram);
    p.setArguments(QStringList{QStringLiteral("--home"), home.dir()} << args);
    p.start();
    SendRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(body);
    // Ends the child's standard input, without which a child reading the message to its end would
    // go on waiting.
    p.closeWriteChannel();
    // Allows 60 seconds; a child still running then is killed, and finished stays false so the
    // caller can tell.
    r.finished = peer::pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // A killed or crashed child has no exit code of its own, so it counts as -1 and cannot pass
    // for a success.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Null while no modal window is up or the active one is another dialog, so it can be asked
// repeatedly until the prompt appears.
QDialog* passwordPrompt()
{
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->objectName() == QStringLiteral("PasswordPrompt") ? d : nullptr;
}

// The whole program with a provider-like server; 詳細設定 filled as a user does.
class KeyringSend : public sendtest::SendWindow
{
protected:
    void SetUp() override
    {
        // The session's secrets sit in a singleton that outlives a test; one left behind could log
        // in without the keyring or the prompt being used.
        config::SessionSecrets::instance().forgetAll();
        ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
        SendWindow::SetUp();
    }
    void TearDown() override { config::SessionSecrets::instance().forgetAll(); }

    // STARTTLS to the server with a login; `password` typed into the window when not empty.
    // Returns what the keyring note said once it had answered.
    QString configure(const QByteArray& password)
    {
        gui::DeliveryDialog* d = settingsDialog()->Delivery1;
        QString note;
        // Registered before Button1Click below, which opens the window. The lambda fills note by
        // reference, so it has to run before that call returns.
        whenShown(d, [&, d] {
            d->ComboBox1->setCurrentIndex(1);
            d->Edit1->setText(QString::number(server.starttlsPort()));
            d->Edit2->setText(QString::fromLatin1(kUser));
            // setText does not emit editingFinished, so the signal is sent by hand, as if the user
            // had left the field.
            emit d->Edit2->editingFinished();
            // A note ending in "..." means the keyring has not answered yet. It is read before the
            // password is typed, so it tells what was stored before this visit.
            peer::pumpUntil([d] { return !d->Label9->text().endsWith(QStringLiteral("...")); }, 20000);
            note = d->Label9->text();
            d->Edit4->setText(QString::fromLocal8Bit(peer::TestCertificates::path("ca.pem")));
            d->Edit3->setText(QString::fromLatin1(password));
            d->BitBtn1->click();
        });
        settingsDialog()->Button1Click();
        return note;
    }

    // Sends "hello" from the compose window and answers the password prompt with kPassword
    // once `look` has seen it; the prompt comes once and the send completes.
    void sendAnsweringThePrompt(const std::function<void(gui::PasswordPrompt*)>& look)
    {
        ModalAnswer answer(passwordPrompt, [&](QDialog* d) {
            auto* p = static_cast<gui::PasswordPrompt*>(d);
            look(p);
            QTest::keyClicks(p->Edit1, QString::fromLatin1(kPassword));
            p->BitBtn1->click();
        });
        setBody("hello");
        pressSend();
        ASSERT_TRUE(waitForEnd(40000));
        EXPECT_EQ(answer.shown(), 1);
        EXPECT_EQ(composeWindow()->status(), QStringLiteral("送信完了"));
    }

    // Looks for the password as it is, in Base64, and inside the AUTH PLAIN response, where the
    // user name in front of it changes the encoding. Eight Base64 characters stand for the first
    // six bytes, "pw-Kr7", so the match does not depend on what follows the password or on
    // padding.
    void expectNoPasswordIn(const QByteArray& bytes, const char* what) const
    {
        EXPECT_FALSE(bytes.contains(kPassword)) << what;
        EXPECT_FALSE(bytes.contains(kPassword.toBase64().left(8))) << what;
        EXPECT_FALSE(bytes.contains(mail::plainResponse(kUser, kPassword))) << what;
    }
    void expectNoPasswordInTheFiles() const
    {
        expectNoPasswordIn(home.read(QStringLiteral("Quillpod.Ini")), "Quillpod.Ini");
        expectNoPasswordIn(home.read(QStringLiteral("Quillpod.log")), "Quillpod.log");
    }

    // Accepts the same user and password the tests store, and is new for each test, so its message
    // and connection counts start at zero.
    RealSmtpServer server{RealSmtpServer::submission(kUser, kPassword)};
};

// --- a private Secret Service --------------------------------------------------------------

class WithKeyring : public KeyringSend
{
protected:
    void SetUp() override
    {
        if (!inWorld("secret-service"))
            GTEST_SKIP() << "run by tests/keyring/run.sh secret-service";
        KeyringSend::SetUp();
        keyringwait::removeNow(keyOfTheTest(), 30000);
    }
};

TEST_F(WithKeyring, StoresReadsAndRemovesUnderItsKey)
{
    const QString key = keyOfTheTest();
    const QString other = config::keyFor("127.0.0.1", QStringLiteral("hanako@example.jp"));
    EXPECT_EQ(keyringwait::readNow(key, 30000).status, config::Status::NotFound);
    EXPECT_EQ(keyringwait::storeNow(key, kPassword, 30000).status, config::Status::Done);
    const config::Answer read = keyringwait::readNow(key, 30000);
    EXPECT_EQ(read.status, config::Status::Done) << qPrintable(read.reason);
    EXPECT_EQ(read.secret, kPassword);
    EXPECT_EQ(keyringwait::readNow(other, 30000).status, config::Status::NotFound);

    // The same on the event loop, as the windows ask.
    std::optional<config::Answer> answer;
    config::read(
        key, composeWindow(), [&](const config::Answer& a) { answer = a; }, 30000);
    ASSERT_TRUE(peer::pumpUntil([&] { return answer.has_value(); }, 35000));
    EXPECT_EQ(answer->secret, kPassword);

    EXPECT_EQ(keyringwait::removeNow(key, 30000).status, config::Status::Done);
    EXPECT_EQ(keyringwait::readNow(key, 30000).status, config::Status::NotFound);
}

// The password typed into 詳細設定 goes into the keyring, and quillpod-send, with no option
// but the destination, logs in with it over STARTTLS.
TEST_F(WithKeyring, PasswordStoredFromTheWindowIsReadBackByQuillpodSend)
{
    QSignalSpy stored(settingsDialog()->Delivery1, &gui::DeliveryDialog::passwordStored);
    const QString note = configure(kPassword);
    EXPECT_EQ(note, QStringLiteral("パスワードはキーリングに保存されていません。"));
    ASSERT_TRUE(peer::pumpUntil([&] { return stored.count() == 1; }, 35000));
    EXPECT_EQ(stored.at(0).at(0).value<config::Status>(), config::Status::Done);
    EXPECT_FALSE(config::SessionSecrets::instance().contains(keyOfTheTest()));
    EXPECT_EQ(keyringwait::readNow(keyOfTheTest(), 30000).secret, kPassword);
    expectNoPasswordInTheFiles();
    // Opened again, the window says the keyring has it, and shows nothing of it.
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    whenShown(d, [d] {
        peer::pumpUntil([d] { return !d->Label9->text().endsWith(QStringLiteral("...")); }, 20000);
        EXPECT_TRUE(d->Label9->text().startsWith(QStringLiteral("パスワードはキーリングに保存されています")))
            << qPrintable(d->Label9->text());
        EXPECT_TRUE(d->Edit3->text().isEmpty());
        d->BitBtn2->click();
    });
    settingsDialog()->Button1Click();

    // The window's OK of the settings stores MyAddress and Server, which quillpod-send reads.
    settingsDialog()->BitBtn1Click();
    const SendRun r = runSend(
        home, {QStringLiteral("--to"), QString::fromLatin1(sendtest::kDestination), QStringLiteral("-v")},
        "from the keyring");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(server.messages()[0].content.contains("from the keyring"));
    EXPECT_TRUE(r.err.contains("C: STARTTLS")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("C: AUTH PLAIN ****")) << r.err.constData();
    expectNoPasswordIn(r.err, "standard error");
    expectNoPasswordIn(r.out, "standard output");
    expectNoPasswordInTheFiles();
}

// 削除 in the window takes the password out of the keyring, and the window then says so.
TEST_F(WithKeyring, TheWindowRemovesTheStoredPassword)
{
    QSignalSpy stored(settingsDialog()->Delivery1, &gui::DeliveryDialog::passwordStored);
    configure(kPassword);
    ASSERT_TRUE(peer::pumpUntil([&] { return stored.count() == 1; }, 35000));
    ASSERT_EQ(keyringwait::readNow(keyOfTheTest(), 30000).status, config::Status::Done);
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    whenShown(d, [d] {
        peer::pumpUntil([d] { return !d->Label9->text().endsWith(QStringLiteral("...")); }, 20000);
        ASSERT_TRUE(d->SpeedButton2->isEnabled()) << qPrintable(d->Label9->text());
        d->SpeedButton2->click();
        EXPECT_FALSE(d->SpeedButton2->isEnabled());
        peer::pumpUntil(
            [d] {
                return d->Label9->text() == QStringLiteral("パスワードはキーリングに保存されていません。");
            },
            35000);
        EXPECT_EQ(d->Label9->text(), QStringLiteral("パスワードはキーリングに保存されていません。"));
        EXPECT_FALSE(d->SpeedButton2->isEnabled());
        d->BitBtn2->click();
    });
    settingsDialog()->Button1Click();
    EXPECT_EQ(keyringwait::readNow(keyOfTheTest(), 30000).status, config::Status::NotFound);
}

TEST_F(WithKeyring, TheComposeWindowLogsInWithTheKeyringsPasswordAskingNothing)
{
    ASSERT_EQ(keyringwait::storeNow(keyOfTheTest(), kPassword, 30000).status, config::Status::Done);
    configure({});
    int prompts = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QDialog* p = passwordPrompt()) {
            ++prompts;
            p->reject();
        }
    });
    watch.start(5);
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(40000));
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("送信完了"));
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_TRUE(server.waitForMessages(1));
    expectNoPasswordInTheFiles();
}

// An outbox retry has nobody to ask: it waits for the keyring's answer inside the login.
TEST_F(WithKeyring, AnOutboxRetryLogsInWithTheKeyringsPassword)
{
    ASSERT_EQ(keyringwait::storeNow(keyOfTheTest(), kPassword, 30000).status, config::Status::Done);
    app.reset();
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + sendtest::kSender +
                   "\r\nServer=127.0.0.1\r\nQueue=1\r\nPort=" + QByteArray::number(server.starttlsPort()) +
                   "\r\nSecurity=starttls\r\nUser=" + kUser +
                   "\r\nCaFile=" + peer::TestCertificates::path("ca.pem") +
                   "\r\n[Application]\r\nVer=" + config::kAppVersion + "\r\n");
    delivery::Message m;
    m.to = sendtest::kDestination;
    m.from = sendtest::kSender;
    m.body = "kept, then sent";
    m.firstQueued = QDateTime::currentDateTimeUtc();
    m.lastAttempt = m.firstQueued;
    m.nextAttempt = m.firstQueued;
    m.attempts = 1;
    delivery::Outbox box(delivery::Outbox::homeDirectory());
    box.enqueue({m}, m.firstQueued);
    app = std::make_unique<gui::Application>(QStringList{});
    QSignalSpy finished(runningApp()->retry(), &delivery::RetryDriver::messageFinished);
    ASSERT_TRUE(peer::pumpUntil([&] { return finished.count() >= 1; }, 40000));
    EXPECT_EQ(finished.at(0).at(2).value<delivery::Verdict>(), delivery::Verdict::Delivered)
        << finished.at(0).at(3).toInt();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(server.messages()[0].content.contains("kept, then sent"));
    EXPECT_TRUE(box.list().isEmpty());
    expectNoPasswordInTheFiles();
}

// The keyring answers but holds nothing: the user is asked, and the password goes into the
// keyring as the prompt offers.
TEST_F(WithKeyring, NoneStoredAsksAndStoresItWhenTold)
{
    configure({});
    bool offered = false;
    ASSERT_NO_FATAL_FAILURE(sendAnsweringThePrompt([&](gui::PasswordPrompt* p) {
        offered = !p->CheckBox1->isHidden() && p->CheckBox1->isChecked();
        EXPECT_TRUE(p->Label1->text().contains(QStringLiteral("キーリングに保存されていません")));
    }));
    EXPECT_TRUE(offered);
    ASSERT_TRUE(server.waitForMessages(1));
    ASSERT_TRUE(peer::pumpUntil(
        [] { return keyringwait::readNow(keyOfTheTest(), 30000).secret == kPassword; }, 35000));
    expectNoPasswordInTheFiles();
}

// --- no session bus at all -------------------------------------------------------------------

class NoKeyring : public KeyringSend
{
protected:
    void SetUp() override
    {
        if (!inWorld("none"))
            GTEST_SKIP() << "run by tests/keyring/run.sh none";
        // With a bus address set, a keyring might be reached and the tests below would prove
        // nothing.
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        KeyringSend::SetUp();
    }
};

TEST_F(NoKeyring, TheKeyringSaysItIsNotThere)
{
    const config::Answer a = keyringwait::readNow(keyOfTheTest(), 30000);
    EXPECT_EQ(a.status, config::Status::Unavailable);
    EXPECT_FALSE(a.reason.isEmpty());
}

// The compose window asks once, says why, and sends.
TEST_F(NoKeyring, TheComposeWindowAsksForThePasswordAndSends)
{
    const QString note = configure({});
    EXPECT_TRUE(note.startsWith(QStringLiteral("キーリングが使えません"))) << qPrintable(note);
    QString why;
    ASSERT_NO_FATAL_FAILURE(sendAnsweringThePrompt([&](gui::PasswordPrompt* p) {
        why = p->Label1->text();
        EXPECT_TRUE(p->CheckBox1->isHidden());
    }));
    EXPECT_TRUE(why.startsWith(QStringLiteral("キーリングが使えないため"))) << qPrintable(why);
    ASSERT_TRUE(server.waitForMessages(1));
    expectNoPasswordInTheFiles();
}

TEST_F(NoKeyring, QuillpodSendSaysTheKeyringIsMissingAndSendsNothing)
{
    configure({});
    // Stores the settings quillpod-send reads, so the run gets as far as looking for the password.
    settingsDialog()->BitBtn1Click();
    const SendRun r =
        runSend(home, {QStringLiteral("--to"), QString::fromLatin1(sendtest::kDestination)}, "hello");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("no keyring answers (")) << r.err.constData();
    // No connection at all means the password is looked up before the server is contacted.
    EXPECT_EQ(server.connectionCount(), 0);
}

} // namespace
