// The compose window through a provider-like server (Debian's aiosmtpd with STARTTLS, TLS from
// the first byte and a login) with the settings of 詳細設定: the password asked for once per run
// while no keyring answers (test programs reach none), a token from the token command, a refused
// certificate's box with its reason, and a kept connection never reused with other settings.
#include "SendFixture.h"
#include "config/Delivery.h"
#include "config/Keyring.h"
#include "config/Settings.h"
#include "delivery/Outbox.h"
#include "delivery/Retry.h"
#include "delivery/SendSequence.h"
#include "gui/DeliveryDialog.h"
#include "gui/PasswordPrompt.h"
#include "platform/TlsChannel.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>

using namespace sendtest;

namespace
{

// The settings lines of the failure table further down spell this login out as text, so a change
// here has to be made there as well.
const QByteArray kUser = "taro@example.jp";
const QByteArray kPassword = "pw-Zq8#secret";
// Several tests print this same value from an echo in their token command. If the two differ, the
// server refuses those logins.
const QByteArray kToken = "ya29.gui-token-42";
const QString kDone = QStringLiteral("送信完了");

// The server accepts kUser with either the password or the token, so one set of options serves
// both kinds of login. `certificate` is a base name without extension; the certificate tests add
// ".pem" to it when they need the fingerprint.
RealSmtpServer::Options providerOptions(const QByteArray& certificate = "good")
{
    return RealSmtpServer::submission(kUser, kPassword, kToken, certificate);
}

// Gives null when no modal window is up and also when the topmost one is some other dialog, so a
// caller never types into the wrong window.
QDialog* passwordPrompt()
{
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->objectName() == QStringLiteral("PasswordPrompt") ? d : nullptr;
}

// Answers the password prompt each time it shows: `password` and OK, or Cancel when empty.
class PromptAnswer
{
public:
    // The prompt comes up in the middle of a send, when the test itself cannot act, so a timer
    // looks for it every 5 ms from the event loop. The object has to be made before the send and
    // stay in scope until the send ends; the timer goes with it.
    explicit PromptAnswer(const QByteArray& password,
                          const std::function<void(gui::PasswordPrompt*)>& look = {})
    {
        m_watch.setInterval(5);
        QObject::connect(&m_watch, &QTimer::timeout, [this, password, look] {
            auto* prompt = qobject_cast<gui::PasswordPrompt*>(passwordPrompt());
            // The mark sits on the prompt itself. A tick that arrives while the keys are being
            // typed would otherwise answer the same prompt again and count it twice, while a new
            // prompt carries no mark and is counted.
            if (!prompt || prompt->property("answered").toBool())
                return;
            prompt->setProperty("answered", true);
            ++m_shown;
            m_text = prompt->Label1->text();
            // The caller's checks run before anything is typed or clicked, so they see the prompt
            // as it first appears.
            if (look)
                look(prompt);
            if (password.isEmpty()) {
                prompt->BitBtn2->click();
                return;
            }
            QTest::keyClicks(prompt->Edit1, QString::fromUtf8(password));
            prompt->BitBtn1->click();
        });
        m_watch.start();
    }
    // Counts prompts, not sends: two sends with one question give 1, and 0 shows that nothing was
    // asked.
    int shown() const { return m_shown; }
    QString text() const { return m_text; }

private:
    QTimer m_watch;
    int m_shown = 0;
    QString m_text;
};

// Base of the window tests in this program that need a login or TLS. The server is built with the
// fixture object, so it already exists when SetUp runs, and a derived fixture can put another in
// its place before calling this SetUp.
class ComposeSubmission : public SendWindow
{
protected:
    void SetUp() override
    {
        // The secrets belong to the process, not to a window. A password left over from an earlier
        // test would keep the prompt from showing and break the counts, so they are dropped both
        // before and after each test.
        config::SessionSecrets::instance().forgetAll();
        ASSERT_TRUE(server->isRunning()) << qPrintable(server->errorText());
        SendWindow::SetUp();
    }
    void TearDown() override { config::SessionSecrets::instance().forgetAll(); }

    // 詳細設定 as a user fills it: security index (1 STARTTLS, 2 SSL/TLS), port, user, method
    // index, CA file, fingerprint and token command; then OK.
    static void configure(int security, quint16 port, const QByteArray& user, int auth,
                          const QByteArray& caFile, const QByteArray& fingerprint = {},
                          const QString& tokenCommand = {})
    {
        gui::DeliveryDialog* d = settingsDialog()->Delivery1;
        // This has to be registered before Button1Click opens the dialog, because the callback is
        // what fills the fields and presses OK. The values are captured by copy.
        whenShown(d, [=] {
            d->ComboBox1->setCurrentIndex(security);
            d->Edit1->setText(QString::number(port));
            d->Edit2->setText(QString::fromUtf8(user));
            d->ComboBox2->setCurrentIndex(auth);
            d->Edit4->setText(QString::fromLocal8Bit(caFile));
            d->Edit5->setText(QString::fromLatin1(fingerprint));
            d->Edit6->setText(tokenCommand);
            d->BitBtn1->click();
        });
        settingsDialog()->Button1Click();
    }
    static QByteArray caFile() { return peer::TestCertificates::path("ca.pem"); }

    // Nothing of the secret in the log, the settings file or on the screen's status.
    void expectNoSecretLeft(const QByteArray& secret) const
    {
        for (const QString& file : {QStringLiteral("Quillpod.log"), QStringLiteral("Quillpod.Ini")}) {
            const QByteArray bytes = home.read(file);
            EXPECT_FALSE(bytes.contains(secret)) << qPrintable(file);
            // LOGIN sends the password in base64, so the coded form is searched for too. Eight
            // base64 characters stand for the first six bytes of the secret, which also finds a
            // line that was cut short.
            EXPECT_FALSE(bytes.contains(secret.toBase64().left(8))) << qPrintable(file);
        }
        EXPECT_FALSE(composeWindow()->status().contains(QString::fromLatin1(secret)));
    }

    // Held by pointer so that a test can swap in a server with other options. Ports have to be
    // asked for after the swap, since they belong to the server object.
    std::unique_ptr<RealSmtpServer> server = std::make_unique<RealSmtpServer>(providerOptions());
};

TEST_F(ComposeSubmission, StartTlsAndAPasswordAskedForOnceThisRun)
{
    // Method index 0 names no mechanism and leaves the choice to the program. Here it ends in a
    // password login; with a token command the same index ends in OAUTHBEARER, as a later test
    // shows.
    configure(1, server->starttlsPort(), kUser, 0, caFile());
    PromptAnswer answer(kPassword, [](gui::PasswordPrompt* p) {
        EXPECT_TRUE(p->CheckBox1->isHidden()); // no keyring to store it in
        EXPECT_EQ(p->Edit1->echoMode(), QLineEdit::Password);
        EXPECT_EQ(p->Edit1->accessibleName(), QStringLiteral("パスワード"));
    });
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(answer.shown(), 1);
    EXPECT_TRUE(answer.text().startsWith(QStringLiteral("キーリングが使えないため")))
        << qPrintable(answer.text());
    // The prompt has to name both the login and the server, so the user can tell which password is
    // wanted.
    EXPECT_TRUE(answer.text().contains(QString::fromLatin1(kUser) + QStringLiteral(" (127.0.0.1)")));
    EXPECT_EQ(composeWindow()->status(), kDone);
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_TRUE(server->waitForMessages(1));
    EXPECT_TRUE(server->messages()[0].content.contains("\r\n\r\nhello"));

    // The second send of the run asks nothing more.
    setBody("again");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    // The watcher is still active during the second send. A second prompt would be answered and
    // raise the count to 2, so the mistake shows up as a failed check and not as a test that
    // hangs.
    EXPECT_EQ(answer.shown(), 1);
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server->waitForMessages(2));
    const auto records = log();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].result, "Result: Succeed");
    expectNoSecretLeft(kPassword);
    // A finished send does not by itself show that the connection was encrypted. The commands
    // recorded by the server do.
    bool startTls = false;
    for (const RealSmtpServer::Command& c : server->commands())
        startTls = startTls || c.line == "STARTTLS";
    EXPECT_TRUE(startTls);
}

TEST_F(ComposeSubmission, CancelInThePromptSendsNothing)
{
    configure(2, server->tlsPort(), kUser, 1, caFile());
    // An empty password makes the watcher press Cancel.
    PromptAnswer answer({});
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(answer.shown(), 1);
    // An empty status means the window reports neither success nor an error: a cancelled prompt is
    // not a failure, so there is no box and no log record either.
    EXPECT_TRUE(composeWindow()->status().isEmpty()) << qPrintable(composeWindow()->status());
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_TRUE(log().isEmpty());
    // The password is asked for before the program connects, so after Cancel the server has not
    // seen even one connection.
    EXPECT_EQ(server->connectionCount(), 0);
    // The window has to be back in its idle state: Send can be used again and there is nothing
    // left to stop.
    EXPECT_TRUE(composeWindow()->Send1->isEnabled());
    EXPECT_FALSE(composeWindow()->CancelSend1->isEnabled());
}

// 535: the server's words in the box; the password of this run is forgotten and asked again.
TEST_F(ComposeSubmission, ARefusedPasswordShowsTheServersWordsAndIsAskedForAgain)
{
    configure(1, server->starttlsPort(), kUser, 2, caFile()); // LOGIN
    {
        // The inner block ends this watcher before the one with the right password is made. With
        // both alive, either could reach the second prompt first and type the wrong password
        // again.
        PromptAnswer wrong("wrong-pw-77");
        setBody("hello");
        pressSend();
        ASSERT_TRUE(waitForEnd(30000));
        EXPECT_EQ(wrong.shown(), 1);
    }
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("Authentication Refused Error"));
    EXPECT_EQ(dialogs.boxes()[0].icon, gui::Icon::Stop);
    EXPECT_TRUE(dialogs.boxes()[0].text.contains(QStringLiteral("535")))
        << qPrintable(dialogs.boxes()[0].text);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
    // The log record carries the title of the box and then the server's reply, so the reason can
    // still be read after the box is closed.
    EXPECT_TRUE(log().at(0).result.startsWith(
        "Result: Error!! Message=Authentication Refused Error; server reply: 535"))
        << log().at(0).result.constData();
    expectNoSecretLeft("wrong-pw-77");
    EXPECT_TRUE(server->messages().isEmpty());

    PromptAnswer right(kPassword);
    dialogs.clear();
    // The body is not set again: the user presses Send once more with the window as the failure
    // left it.
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    // One prompt here shows that the refused password was dropped. Had it been kept for the run,
    // the count would be 0 and the login would fail again.
    EXPECT_EQ(right.shown(), 1);
    EXPECT_EQ(composeWindow()->status(), kDone);
    EXPECT_TRUE(server->waitForMessages(1));
}

// XOAUTH2 and OAUTHBEARER: the token comes from the token command, with no question asked.
TEST_F(ComposeSubmission, ATokenFromTheTokenCommand)
{
    // The command reads the token from a file, as a real one fetches it: the settings name
    // the command, never the token.
    home.write(QStringLiteral("token.txt"), kToken + "\nrefresh-line\n");
    // The quotes keep a path with blanks in one piece. `head -n 1` prints the token line alone, so
    // the second line of the file never reaches the program.
    const QString command = QStringLiteral("head -n 1 '") + home.path(QStringLiteral("token.txt")) + u'\'';
    // The first pair is STARTTLS with method index 3, which must log in with XOAUTH2. The second
    // is TLS from the first byte with index 0, where the program chooses and must take
    // OAUTHBEARER. The list of AUTH commands at the end is compared in this order.
    for (const auto& [security, auth] : {std::pair{1, 3}, std::pair{2, 0}}) {
        SCOPED_TRACE(security);
        configure(security, security == 1 ? server->starttlsPort() : server->tlsPort(), kUser, auth, caFile(),
                  {}, command);
        // Holds a password that would work, so an unwanted prompt would be answered and counted
        // instead of blocking the test.
        PromptAnswer none(kPassword);
        setBody("token");
        pressSend();
        ASSERT_TRUE(waitForEnd(30000));
        EXPECT_EQ(none.shown(), 0);
        EXPECT_EQ(composeWindow()->status(), kDone);
        EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    }
    ASSERT_TRUE(server->waitForMessages(2));
    // The settings changed between the two: the second went over a connection of its own.
    EXPECT_EQ(server->messages()[0].connection + 1, server->messages()[1].connection);
    // Keeps the mechanism and drops what follows it. For "AUTH XOAUTH2 ..." the search starts
    // after the five characters of "AUTH ", finds the blank at position 12, and the first 12
    // characters stay. The token itself is therefore never compared or printed.
    QByteArrayList auth;
    for (const RealSmtpServer::Command& c : server->commands())
        if (c.line.startsWith("AUTH "))
            auth << c.line.left(c.line.indexOf(' ', 5));
    EXPECT_EQ(auth, (QByteArrayList{"AUTH XOAUTH2", "AUTH OAUTHBEARER"}));
    expectNoSecretLeft(kToken);
}

// While the token command runs, Send waits and Escape (送信中止) stops the send before it starts,
// and the command with it: the shell and what it started.
TEST_F(ComposeSubmission, ASendWaitingForItsTokenCanBeStopped)
{
    const QString pids = home.path(QStringLiteral("pids"));
    // The shell starts a sleep in the background and writes two process ids to the file: its own
    // ($$) and that of the sleep ($!). It then waits, so the token would be printed only after 30
    // seconds. Two processes are needed to show that the stop reaches more than the shell.
    configure(2, server->tlsPort(), kUser, 4, caFile(), {},
              QStringLiteral("sleep 30 & echo $$ $! > '%1'; wait; echo ya29.late").arg(pids));
    setBody("hello");
    pressSend();
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("トークンを取得しています..."));
    EXPECT_FALSE(composeWindow()->SpeedButton2->isEnabled());
    // Both ids are written by one echo, so a file with content means that the shell and the sleep
    // have started and there is something to stop.
    ASSERT_TRUE(peer::pumpUntil([&] { return QFileInfo(pids).size() > 0; }, 10000));
    const QList<QByteArray> started = home.read(QStringLiteral("pids")).trimmed().split(' ');
    ASSERT_EQ(started.size(), 2);
    ASSERT_TRUE(composeWindow()->CancelSend1->isEnabled());
    // The checks right after this come without pumping events: the window must be usable again at
    // once, even if the processes take a moment longer to end.
    composeWindow()->CancelSend1->trigger();
    EXPECT_TRUE(composeWindow()->SpeedButton2->isEnabled());
    EXPECT_TRUE(composeWindow()->status().isEmpty());
    // Gone, or a zombie waiting for a parent that reaps it.
    const auto ended = [](const QByteArray& pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        // A process that has ended and been reaped has no entry in /proc, so a failed open counts
        // as ended.
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray fields = stat.readAll();
        // The line looks like "813 (sleep) Z 1 ...". The state is the letter two places after the
        // closing bracket, and the last bracket is taken because a program name may contain
        // brackets of its own.
        return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
    };
    // Signals take effect a little later, so the state is polled. The limit of 5 seconds is well
    // below the 30 of the sleep, so a sleep that ran out by itself cannot pass for one that was
    // stopped.
    EXPECT_TRUE(peer::pumpUntil([&] { return ended(started[0]) && ended(started[1]); }, 5000))
        << "the shell " << started[0].constData() << " or its sleep " << started[1].constData()
        << " still runs";
    // Nothing answers late and starts a send.
    peer::pumpUntil([] { return false; }, 1000);
    // Checked after a full second of event handling, in which a late answer from the command would
    // have had time to open a connection.
    EXPECT_EQ(server->connectionCount(), 0);
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(composeWindow()->SpeedButton2->isEnabled());
}

// A plain send keeps its connection open; after 詳細設定 asks for STARTTLS, the next send must
// not go over that unencrypted connection.
TEST_F(ComposeSubmission, AKeptPlainConnectionIsNotReusedOnceTheSettingsAskForTls)
{
    usePort(server->port());
    setBody("plain");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server->waitForMessages(1));
    // The premise of the test: without a connection still open from the plain send, the next one
    // would have to connect anew and the check for a different connection would show nothing.
    ASSERT_TRUE(composeWindow()->SendMail1->Connected());

    configure(1, server->starttlsPort(), kUser, 3, caFile(), {}, QStringLiteral("echo ya29.gui-token-42"));
    setBody("secured");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server->waitForMessages(2));
    const int second = server->messages()[1].connection;
    EXPECT_NE(second, server->messages()[0].connection);
    // Only commands of the second connection count. Eight characters are just enough for
    // "STARTTLS", turn "AUTH XOAUTH2" into "AUTH XOA", and keep the token out of the text of a
    // failed check.
    QByteArrayList lines;
    for (const RealSmtpServer::Command& c : server->commands())
        if (c.connection == second)
            lines << c.line.left(8);
    EXPECT_TRUE(lines.contains("STARTTLS")) << lines.join('|').constData();
    EXPECT_TRUE(lines.contains("AUTH XOA")) << lines.join('|').constData();
}

// The other submission failures reach the window as their own boxes and log records.
struct FailureRow {
    const char* name;
    QByteArray ini; // [Configuration] delivery lines; %PLAIN%, %STARTTLS%, %TLS%, %CA% filled in
    // Compared with the whole caption, while the next field is only the start of the text.
    const char* title;
    const char* text; // the start of the box's text
    // What follows "Message=" in the log record, compared to its end. It is a field of its own
    // because it can differ from the title: the box says "STARTTLS Error" where the record says
    // "STARTTLS Not Offered Error".
    const char* result;
    QByteArrayList exclude = {}; // mechanisms the server does not offer
};

class ComposeSubmissionFailure : public ComposeSubmission, public ::testing::WithParamInterface<FailureRow>
{
};

TEST_P(ComposeSubmissionFailure, ShowsItsBoxAndLogsItsResult)
{
    const FailureRow& row = GetParam();
    if (!row.exclude.isEmpty()) {
        // The swap comes before the placeholders are filled in, since those take their ports from
        // the server in use. SetUp has checked only the first server, so the new one is checked
        // here.
        RealSmtpServer::Options o = providerOptions();
        o.exclude = row.exclude;
        server = std::make_unique<RealSmtpServer>(o);
        ASSERT_TRUE(server->isRunning()) << qPrintable(server->errorText());
    }
    // Written as a hand-edited file may be (the window refuses some of these), then read at
    // start-up.
    QByteArray lines = row.ini;
    // The percent sign at both ends keeps %TLS% from matching inside %STARTTLS%, so the order of
    // the replacements does not matter.
    lines.replace("%PLAIN%", QByteArray::number(server->port()))
        .replace("%STARTTLS%", QByteArray::number(server->starttlsPort()))
        .replace("%TLS%", QByteArray::number(server->tlsPort()))
        .replace("%CA%", caFile());
    // The running application goes first, so that nothing it may store on its way out can replace
    // the file written next.
    app.reset();
    // The row's lines stand directly before the [Application] header, so each row has to end in a
    // line break or the header would be joined to its last value.
    home.write(QStringLiteral("Quillpod.Ini"), "[Configuration]\r\nMyAddress=" + kSender +
                                                   "\r\nServer=127.0.0.1\r\n" + lines +
                                                   "[Application]\r\nVer=" + config::kAppVersion + "\r\n");
    app = std::make_unique<gui::Application>(QStringList{});
    composeWindow()->show();
    composeWindow()->setDestinationAddress(kDestination);
    // Only boxes raised by the send are to be counted below, not one that start-up may have shown.
    dialogs.clear();
    PromptAnswer answer(kPassword); // LOGIN asks for a password: there is no keyring here
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(dialogs.boxes()[0].caption, QString::fromUtf8(row.title));
    EXPECT_TRUE(dialogs.boxes()[0].text.startsWith(QString::fromUtf8(row.text)))
        << qPrintable(dialogs.boxes()[0].text);
    EXPECT_EQ(dialogs.boxes()[0].icon, gui::Icon::Stop);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
    EXPECT_EQ(log().at(0).result, QByteArray("Result: Error!! Message=") + row.result);
    EXPECT_TRUE(server->messages().isEmpty());
}

// Each row leaves one thing wrong. NoUsableMechanism removes LOGIN alone, so the other mechanisms
// are on offer and the program must still not fall back to them. LoginUnencrypted has a token
// command that does print something, so a missing token cannot be what stops it.
INSTANTIATE_TEST_SUITE_P(
    Codes, ComposeSubmissionFailure,
    ::testing::Values(
        // 20: TLS from the first byte to a port that greets in plain text.
        FailureRow{"TlsHandshake", "Security=tls\r\nPort=%PLAIN%\r\nCaFile=%CA%\r\n", "TLS Handshake Error",
                   "メールサーバーと暗号化通信を始められませんでした。", "TLS Handshake Error"},
        // 22: STARTTLS asked for where the server does not offer it.
        FailureRow{"StartTlsNotOffered", "Security=starttls\r\nPort=%PLAIN%\r\nCaFile=%CA%\r\n",
                   "STARTTLS Error", "メールサーバーがSTARTTLSを提供していません。",
                   "STARTTLS Not Offered Error"},
        // 24: LOGIN chosen, the server offers everything but LOGIN.
        FailureRow{"NoUsableMechanism",
                   "Security=tls\r\nPort=%TLS%\r\nCaFile=%CA%\r\nUser=taro@example.jp\r\nAuth=login\r\n",
                   "No Authentication Mechanism Error",
                   "使用できる認証方式がありません。",
                   "No Authentication Mechanism Error",
                   {"LOGIN"}},
        // 25: a login without encryption, from a hand-edited file.
        FailureRow{"LoginUnencrypted",
                   "Security=none\r\nPort=%PLAIN%\r\nUser=taro@example.jp\r\n"
                   "TokenCommand=echo t\r\n",
                   "Unencrypted Authentication Error", "暗号化されていない接続ではパスワードを送信しません。",
                   "Unencrypted Authentication Error"},
        // 26: the token command prints nothing.
        FailureRow{"NoToken",
                   "Security=starttls\r\nPort=%STARTTLS%\r\nCaFile=%CA%\r\nUser=taro@example.jp\r\n"
                   "TokenCommand=exit 1\r\n",
                   "No Password Error", "パスワードまたはトークンがありません。", "No Password Error"}),
    support::caseName);

// The outbox's retries take 詳細設定 as the window's sends do; a retry that could not log in
// keeps its message (the submission codes are failures to the outbox too).
TEST_F(ComposeSubmission, OutboxRetriesLogInAndAFailedLoginKeepsTheMessage)
{
    home.write(QStringLiteral("token.txt"), kToken + "\n");
    // The rounds build on each other. In the first the token command fails and the message stays
    // in the outbox; in the second the command works and that same message is delivered.
    for (const bool tokenAtHand : {false, true}) {
        SCOPED_TRACE(tokenAtHand);
        app.reset();
        const QByteArray command =
            tokenAtHand ? "head -n 1 " + QFile::encodeName(home.path(QStringLiteral("token.txt")))
                        : QByteArray("exit 1");
        home.write(QStringLiteral("Quillpod.Ini"),
                   "[Configuration]\r\nMyAddress=" + kSender + "\r\nServer=127.0.0.1\r\nQueue=1\r\nPort=" +
                       QByteArray::number(server->starttlsPort()) + "\r\nSecurity=starttls\r\nUser=" + kUser +
                       "\r\nCaFile=" + caFile() + "\r\nTokenCommand=" + command +
                       "\r\n[Application]\r\nVer=" + config::kAppVersion + "\r\n");
        delivery::Outbox box(delivery::Outbox::homeDirectory());
        // True in the first round only. The second finds the message that the failed login left
        // behind; queuing another would hide a loss.
        if (box.list().isEmpty()) {
            delivery::Message m;
            m.to = kDestination;
            m.from = kSender;
            m.headers = delivery::mailHeaders(config::kAppVersion, false);
            m.body = "kept for later";
            m.firstQueued = QDateTime::currentDateTimeUtc();
            m.lastAttempt = m.firstQueued;
            // Due at the moment it is queued, so the first round need not wait for a retry
            // interval. With one attempt counted, the message looks like one whose first send has
            // failed.
            m.nextAttempt = m.firstQueued;
            m.attempts = 1;
            box.enqueue({m}, m.firstQueued);
        }
        // Started after the settings and the message are in place, so its retry driver finds both.
        app = std::make_unique<gui::Application>(QStringList{});
        QSignalSpy finished(runningApp()->retry(), &delivery::RetryDriver::messageFinished);
        ASSERT_TRUE(peer::pumpUntil([&] { return finished.count() >= 1; }, 30000));
        // Of the signal's arguments, index 2 is the verdict and index 3 the error code.
        const auto verdict = finished.at(0).at(2).value<delivery::Verdict>();
        if (!tokenAtHand) {
            EXPECT_EQ(finished.at(0).at(3).toInt(), int(mail::Err_NoSecret));
            // A missing token counts as a passing trouble, not a final refusal, and that is why
            // the message is still in the outbox.
            EXPECT_EQ(verdict, delivery::Verdict::Transient);
            EXPECT_EQ(box.list().size(), 1);
            EXPECT_TRUE(server->messages().isEmpty());
        } else {
            EXPECT_EQ(verdict, delivery::Verdict::Delivered);
            EXPECT_TRUE(box.list().isEmpty());
            ASSERT_TRUE(server->waitForMessages(1));
            EXPECT_TRUE(server->messages()[0].content.contains("kept for later"));
        }
    }
    expectNoSecretLeft(kToken);
}

struct CertificateCase {
    const char* name;
    const char* certificate;  // the server's
    bool caFile;              // the test authority given (else the system's store)
    // A file name with its ".pem", unlike the server's certificate above, which is given without.
    // An empty string means no pin; a null pointer is not allowed, as the test reads the first
    // character.
    const char* pin;          // a certificate whose fingerprint is pinned, or none
    const char* reason;       // shown in the box
    bool offersTrust = false; // the box has この証明書を信頼する...
};

class ComposeCertificate : public ComposeSubmission, public ::testing::WithParamInterface<CertificateCase>
{
protected:
    void SetUp() override
    {
        // Replaced before the base SetUp runs, so that its check for a running server applies to
        // this one.
        server = std::make_unique<RealSmtpServer>(providerOptions(GetParam().certificate));
        ComposeSubmission::SetUp();
    }
};

TEST_P(ComposeCertificate, ShowsItsBoxWithTheReason)
{
    const CertificateCase& c = GetParam();
    // The pin is entered as plain hex without colons, while the box and the log show the
    // fingerprint in the form that formatSha256Fingerprint gives.
    const QByteArray pin = *c.pin ? peer::TestCertificates::fingerprint(c.pin).toHex() : QByteArray();
    // The token command works, so a login would be possible. If no AUTH is seen at the end, it is
    // the certificate that held it back.
    configure(2, server->tlsPort(), kUser, 0, c.caFile ? caFile() : QByteArray(), pin,
              QStringLiteral("echo ya29.gui-token-42"));
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const gui::Box& box = dialogs.boxes()[0];
    EXPECT_EQ(box.caption, QStringLiteral("Certificate Error"));
    EXPECT_EQ(box.icon, gui::Icon::Stop);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("メールサーバーの証明書を受け付けられません。")));
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.reason))) << qPrintable(box.text);
    EXPECT_EQ(box.buttons.size(), c.offersTrust ? 2 : 1);
    if (c.offersTrust) {
        EXPECT_EQ(box.buttons[0].answer, gui::Answer::Ok); // the default trusts nothing
        EXPECT_EQ(box.buttons[1].text, QStringLiteral("この証明書を信頼する..."));
    }
    // Taken from the certificate the server shows, not from the pin. In WrongPin the two differ,
    // and the user needs to see the one that was received.
    const QByteArray seen = platform::formatSha256Fingerprint(
        peer::TestCertificates::fingerprint((QByteArray(c.certificate) + ".pem").constData()));
    EXPECT_TRUE(box.text.contains(QStringLiteral("SHA-256 fingerprint: ") + QString::fromLatin1(seen)))
        << qPrintable(box.text);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
    // The record names the failure as before, then the certificate as the box showed it.
    const QByteArray result = log().at(0).result;
    EXPECT_TRUE(result.startsWith("Result: Error!! Message=Certificate Error; certificate: "))
        << result.constData();
    EXPECT_TRUE(result.contains("SHA-256 fingerprint: " + seen)) << result.constData();
    EXPECT_TRUE(server->messages().isEmpty());
    // A refused certificate has to end the attempt before the login, so that the token never goes
    // to a server whose identity is in doubt.
    for (const RealSmtpServer::Command& command : server->commands())
        EXPECT_FALSE(command.line.startsWith("AUTH")) << command.line.constData();
}

// WrongCa uses the certificate that other tests accept and leaves out the CA file, so only the
// missing authority makes it fail. Expired and WrongPin keep offersTrust at false: their box has a
// single button.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCertificate,
    ::testing::Values(
        CertificateCase{"WrongHost", "otherhost", true, "", "サーバー名と一致しません", true},
        CertificateCase{"UntrustedIssuer", "untrusted", true, "", "発行者が信頼できません", true},
        // The test authority is in no system store.
        CertificateCase{"WrongCa", "good", false, "", "発行者が信頼できません", true},
        CertificateCase{"Expired", "expired", true, "", "有効期限が切れています"},
        CertificateCase{"SelfSigned", "selfsigned", true, "", "自己署名の証明書です", true},
        CertificateCase{"WrongPin", "good", true, "selfsigned.pem", "フィンガープリントが一致しません"}),
    support::caseName);

// The trust button: the certificate shown again, and only the user's OK pins it; the next send
// then goes through. A wrong host name says plainly what trusting it gives up.
class ComposeTrust : public ComposeSubmission
{
protected:
    void SetUp() override
    {
        // The same self-signed certificate is refused at first and accepted once pinned, so the
        // pin is the only thing that changes between the two sends.
        server = std::make_unique<RealSmtpServer>(providerOptions("selfsigned"));
        ComposeSubmission::SetUp();
    }
};

TEST_F(ComposeTrust, OkStoresThePinAndTheNextSendSucceeds)
{
    configure(2, server->tlsPort(), kUser, 0, caFile(), {}, QStringLiteral("echo ya29.gui-token-42"));
    const QByteArray fingerprint =
        platform::formatSha256Fingerprint(peer::TestCertificates::fingerprint("selfsigned.pem"));
    // The answers are used in the order given: Yes takes the trust button of the error box, and Ok
    // confirms the question that follows.
    dialogs.answerNext(gui::Answer::Yes);
    dialogs.answerNext(gui::Answer::Ok);
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    ASSERT_EQ(dialogs.boxes().size(), 2) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("Certificate Error"));
    const gui::Box& question = dialogs.boxes()[1];
    EXPECT_TRUE(question.text.contains(QString::fromLatin1(fingerprint))) << qPrintable(question.text);
    EXPECT_TRUE(question.text.contains(QStringLiteral("issuer: CN=127.0.0.1"))) << qPrintable(question.text);
    // The caution belongs to a wrong host name. This certificate fails only because it is
    // self-signed, so the question must come without it.
    EXPECT_FALSE(question.text.contains(QStringLiteral("注意:")));
    EXPECT_TRUE(home.read(QStringLiteral("Quillpod.Ini")).contains("Fingerprint=" + fingerprint));
    // The settings dialog must know the pin as well as the file.
    EXPECT_EQ(settingsDialog()->Delivery1->delivery().fingerprint, fingerprint);

    dialogs.clear();
    // Nothing is entered or configured in between, so it is the stored pin that lets this send
    // through.
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server->waitForMessages(1));
}

TEST_F(ComposeTrust, CancelStoresNothing)
{
    configure(2, server->tlsPort(), kUser, 0, caFile(), {}, QStringLiteral("echo ya29.gui-token-42"));
    dialogs.answerNext(gui::Answer::Yes);
    dialogs.answerNext(gui::Answer::Cancel);
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    // Two boxes show that the Cancel went to the question about trust and not to the error box
    // before it.
    EXPECT_EQ(dialogs.boxes().size(), 2);
    const QByteArray fingerprint =
        platform::formatSha256Fingerprint(peer::TestCertificates::fingerprint("selfsigned.pem"));
    EXPECT_FALSE(home.read(QStringLiteral("Quillpod.Ini")).contains(fingerprint));
    EXPECT_TRUE(settingsDialog()->Delivery1->delivery().fingerprint.isEmpty());
}

TEST(TrustOffer, WrongHostNameSaysWhatTrustingGivesUp)
{
    // Words in the form the error text carries, built by hand so that no server is needed. The
    // fingerprint is 32 equal bytes written as "5A:5A:...", 95 characters with the colons.
    const QByteArray fields = "subject: CN=mail.example.net; issuer: CN=R11; valid from a to b; "
                              "SHA-256 fingerprint: " +
                              QByteArray(32, '\x5a').toHex(':').toUpper();
    const auto wrongHost =
        delivery::errorBox(21, "Certificate not accepted: wrong host name (x is not for y; " + fields + ")");
    // Has to stop the test when there is no box, since the lines below read through it.
    ASSERT_TRUE(wrongHost);
    EXPECT_EQ(wrongHost->trustFingerprint, QByteArray(32, '\x5a').toHex(':').toUpper());
    EXPECT_TRUE(wrongHost->trustDetails.contains(
        QStringLiteral("注意: この証明書は接続先のサーバー名のためのものではありません")));
    // For these reasons no trust is offered, which shows as an empty trustFingerprint. The text
    // still has to show the fingerprint, so the user can see which certificate was refused.
    for (const char* reason : {"expired", "not yet valid", "key too weak", "signature too weak",
                               "not for server use", "fingerprint mismatch"}) {
        const auto box = delivery::errorBox(21, "Certificate not accepted: " + QByteArray(reason) +
                                                    " (words; " + fields + ")");
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->trustFingerprint.isEmpty()) << reason;
        EXPECT_TRUE(box->text.contains(QStringLiteral("SHA-256 fingerprint: "))) << reason;
    }
}

// 接続テスト in 詳細設定: the fields as they stand (not yet stored), the password typed there; the
// report in one box, with the server's words; no message, nothing stored.
struct WindowCheckRow {
    const char* name;
    QByteArray password;
    gui::Icon icon;
    // Has to equal one whole line of the report; a part of a line does not match.
    QString expected; // a line of the report
};

class ComposeConnectionTest : public ComposeSubmission, public ::testing::WithParamInterface<WindowCheckRow>
{
};

TEST_P(ComposeConnectionTest, ReportsEachStepInOneBox)
{
    const WindowCheckRow& row = GetParam();
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    bool finished = false;
    // Connected before the dialog opens, so the end of the check cannot be missed. The flag is
    // captured by reference and outlives the dialog call below.
    QObject::connect(d, &gui::DeliveryDialog::checkFinished, d, [&] { finished = true; });
    const QByteArray iniBefore = home.read(QStringLiteral("Quillpod.Ini"));
    // All of this runs while the dialog is open. BitBtn3 starts the check, the pump waits inside
    // the callback for its end, and BitBtn2 then leaves the dialog without storing the fields. If
    // the check never ends, the dialog is still closed after 20 seconds and the assertion on
    // `finished` fails.
    whenShown(d, [&] {
        d->ComboBox1->setCurrentIndex(1);
        d->Edit1->setText(QString::number(server->starttlsPort()));
        d->Edit2->setText(QString::fromUtf8(kUser));
        d->Edit3->setText(QString::fromUtf8(row.password));
        d->Edit4->setText(QString::fromLocal8Bit(caFile()));
        d->BitBtn3->click();
        peer::pumpUntil([&] { return finished; }, 20000);
        d->BitBtn2->click();
    });
    settingsDialog()->Button1Click();
    ASSERT_TRUE(finished);
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const gui::Box& box = dialogs.boxes()[0];
    EXPECT_EQ(box.caption, QStringLiteral("接続テスト"));
    EXPECT_EQ(box.icon, row.icon);
    EXPECT_TRUE(box.text.split(u'\n').contains(row.expected)) << qPrintable(box.text);
    // Expected for the refused login too: the steps that worked are reported even when a later one
    // fails.
    EXPECT_TRUE(box.text.contains(QStringLiteral("成功 STARTTLS: 220"))) << qPrintable(box.text);
    EXPECT_FALSE(box.text.contains(QString::fromLatin1(row.password)));
    // MAIL would begin a message, so its absence shows that the check stops after the login.
    for (const RealSmtpServer::Command& c : server->commands())
        EXPECT_FALSE(c.line.startsWith("MAIL")) << c.line.constData();
    EXPECT_TRUE(server->messages().isEmpty());
    EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")), iniBefore);
    // A missing log file and an empty one are both accepted; what must not be there is a record of
    // the check.
    EXPECT_FALSE(home.exists(QStringLiteral("Quillpod.log")) &&
                 !home.read(QStringLiteral("Quillpod.log")).trimmed().isEmpty());
}

// A login by token: 接続テスト runs the token command, as a send does, and logs in with its line.
TEST_F(ComposeSubmission, ConnectionTestLogsInWithTheTokenCommandsToken)
{
    home.write(QStringLiteral("token.txt"), kToken + "\n");
    gui::DeliveryDialog* d = settingsDialog()->Delivery1;
    bool finished = false;
    QObject::connect(d, &gui::DeliveryDialog::checkFinished, d, [&] { finished = true; });
    whenShown(d, [&] {
        d->ComboBox1->setCurrentIndex(1);
        d->Edit1->setText(QString::number(server->starttlsPort()));
        d->Edit2->setText(QString::fromUtf8(kUser));
        d->ComboBox2->setCurrentIndex(3);
        // With the password field empty, the login can only come from the token command.
        d->Edit3->clear();
        d->Edit4->setText(QString::fromLocal8Bit(caFile()));
        d->Edit6->setText(QStringLiteral("head -n 1 '") + home.path(QStringLiteral("token.txt")) + u'\'');
        d->BitBtn3->click();
        peer::pumpUntil([&] { return finished; }, 20000);
        d->BitBtn2->click();
    });
    settingsDialog()->Button1Click();
    ASSERT_TRUE(finished);
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const gui::Box& box = dialogs.boxes()[0];
    EXPECT_EQ(box.icon, gui::Icon::Information) << qPrintable(box.text);
    EXPECT_TRUE(box.text.split(u'\n').contains(QStringLiteral("接続テストに成功しました。")))
        << qPrintable(box.text);
    EXPECT_FALSE(box.text.contains(QString::fromLatin1(kToken)));
    // The report alone does not tell how the login was made, so the server's commands are searched
    // for the mechanism.
    bool tokenLogin = false;
    for (const RealSmtpServer::Command& c : server->commands())
        tokenLogin = tokenLogin || c.line.startsWith("AUTH XOAUTH2");
    EXPECT_TRUE(tokenLogin);
    EXPECT_TRUE(server->messages().isEmpty());
}

// The report line of LoginRefused includes the server's reply word for word, so a server that
// phrases its 535 differently fails this row. A failed check shows a warning icon, where a failed
// send shows the stop icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeConnectionTest,
    ::testing::Values(WindowCheckRow{"Passes", kPassword, gui::Icon::Information,
                                     QStringLiteral("接続テストに成功しました。")},
                      WindowCheckRow{
                          "LoginRefused", "wrong-password", gui::Icon::Warning,
                          QStringLiteral("失敗 ログイン: 535 5.7.8 Authentication credentials invalid")}),
    support::caseName);

} // namespace
