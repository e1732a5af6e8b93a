// The compose window through a provider-like server (Debian's aiosmtpd with STARTTLS, TLS from
// the first byte and a login) with the settings of 詳細設定: the password asked for once per run
// while no keyring answers (test programs reach none), a token from the token command, a refused
// certificate's box with its reason, and a kept connection never reused with other settings.
#include "SendFixture.h"
#include "config/Delivery.h"
#include "config/Keyring.h"
#include "gui/DeliveryDialog.h"
#include "gui/PasswordPrompt.h"
#include "support/RealSmtpServer.h"
#include "support/TlsPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

using namespace sendtest;

namespace
{

const QByteArray kUser = "taro@example.jp";
const QByteArray kPassword = "pw-Zq8#secret";
const QByteArray kToken = "ya29.gui-token-42";
const QString kDone = QStringLiteral("送信完了");

RealSmtpServer::Options providerOptions(const QByteArray& certificate = "good")
{
    RealSmtpServer::Options o;
    o.certificate = certificate;
    o.starttlsPort = true;
    o.tlsPort = true;
    o.user = kUser;
    o.password = kPassword;
    o.token = kToken;
    return o;
}

QDialog* passwordPrompt()
{
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->objectName() == QStringLiteral("PasswordPrompt") ? d : nullptr;
}

// Answers the password prompt each time it shows: `password` and OK, or Cancel when empty.
class PromptAnswer
{
public:
    explicit PromptAnswer(QByteArray password, std::function<void(PasswordPrompt*)> look = {})
    {
        m_watch.setInterval(5);
        QObject::connect(&m_watch, &QTimer::timeout, [this, password, look] {
            auto* prompt = qobject_cast<PasswordPrompt*>(passwordPrompt());
            if (!prompt || prompt->property("answered").toBool())
                return;
            prompt->setProperty("answered", true);
            ++m_shown;
            m_text = prompt->Label1->text();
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
    int shown() const { return m_shown; }
    QString text() const { return m_text; }

private:
    QTimer m_watch;
    int m_shown = 0;
    QString m_text;
};

class ComposeSubmission : public SendWindow
{
protected:
    void SetUp() override
    {
        keyring::SessionSecrets::instance().forgetAll();
        ASSERT_TRUE(server->isRunning()) << qPrintable(server->errorText());
        SendWindow::SetUp();
    }
    void TearDown() override { keyring::SessionSecrets::instance().forgetAll(); }

    // 詳細設定 as a user fills it: security index (1 STARTTLS, 2 SSL/TLS), port, user, method
    // index, CA file, fingerprint and token command; then OK.
    static void configure(int security, quint16 port, const QByteArray& user, int auth,
                          const QByteArray& caFile, const QByteArray& fingerprint = {},
                          const QString& tokenCommand = {})
    {
        DeliveryDialog* d = settingsDialog()->Delivery1;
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
            EXPECT_FALSE(bytes.contains(secret.toBase64().left(8))) << qPrintable(file);
        }
        EXPECT_FALSE(composeWindow()->status().contains(QString::fromLatin1(secret)));
    }

    std::unique_ptr<RealSmtpServer> server = std::make_unique<RealSmtpServer>(providerOptions());
};

TEST_F(ComposeSubmission, StartTlsAndAPasswordAskedForOnceThisRun)
{
    configure(1, server->starttlsPort(), kUser, 0, caFile());
    PromptAnswer answer(kPassword, [](PasswordPrompt* p) {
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
    EXPECT_TRUE(answer.text().contains(QString::fromLatin1(kUser) + QStringLiteral(" (127.0.0.1)")));
    EXPECT_EQ(composeWindow()->status(), kDone);
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_TRUE(server->waitForMessages(1));
    EXPECT_TRUE(server->messages()[0].content.contains("\r\n\r\nhello"));

    // The second send of the run asks nothing more.
    setBody("again");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(answer.shown(), 1);
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server->waitForMessages(2));
    const auto records = log();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].result, "Result: Succeed");
    expectNoSecretLeft(kPassword);
    bool startTls = false;
    for (const RealSmtpServer::Command& c : server->commands())
        startTls = startTls || c.line == "STARTTLS";
    EXPECT_TRUE(startTls);
}

TEST_F(ComposeSubmission, CancelInThePromptSendsNothing)
{
    configure(2, server->tlsPort(), kUser, 1, caFile());
    PromptAnswer answer({});
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(answer.shown(), 1);
    EXPECT_TRUE(composeWindow()->status().isEmpty()) << qPrintable(composeWindow()->status());
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(server->connectionCount(), 0);
    EXPECT_TRUE(composeWindow()->Send1->isEnabled());
    EXPECT_FALSE(composeWindow()->CancelSend1->isEnabled());
}

// 535: the server's words in the box; the password of this run is forgotten and asked again.
TEST_F(ComposeSubmission, ARefusedPasswordShowsTheServersWordsAndIsAskedForAgain)
{
    configure(1, server->starttlsPort(), kUser, 2, caFile()); // LOGIN
    {
        PromptAnswer wrong("wrong-pw-77");
        setBody("hello");
        pressSend();
        ASSERT_TRUE(waitForEnd(30000));
        EXPECT_EQ(wrong.shown(), 1);
    }
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("Authentication Error"));
    EXPECT_EQ(dialogs.boxes()[0].icon, dialogs::Icon::Stop);
    EXPECT_TRUE(dialogs.boxes()[0].text.contains(QStringLiteral("535")))
        << qPrintable(dialogs.boxes()[0].text);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
    EXPECT_EQ(log().at(0).result, "Result: Error!! Message=Authentication Refused Error");
    expectNoSecretLeft("wrong-pw-77");
    EXPECT_TRUE(server->messages().isEmpty());

    PromptAnswer right(kPassword);
    dialogs.clear();
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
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
    const QString command = QStringLiteral("head -n 1 '") + home.path(QStringLiteral("token.txt")) + u'\'';
    for (const auto& [security, auth] : {std::pair{1, 3}, std::pair{2, 0}}) {
        SCOPED_TRACE(security);
        configure(security, security == 1 ? server->starttlsPort() : server->tlsPort(), kUser, auth, caFile(),
                  {}, command);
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
    QByteArrayList auth;
    for (const RealSmtpServer::Command& c : server->commands())
        if (c.line.startsWith("AUTH "))
            auth << c.line.left(c.line.indexOf(' ', 5));
    EXPECT_EQ(auth, (QByteArrayList{"AUTH XOAUTH2", "AUTH OAUTHBEARER"}));
    expectNoSecretLeft(kToken);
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
    ASSERT_TRUE(composeWindow()->SendMail1->Connected());

    configure(1, server->starttlsPort(), kUser, 3, caFile(), {}, QStringLiteral("echo ya29.gui-token-42"));
    setBody("secured");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(composeWindow()->status(), kDone);
    ASSERT_TRUE(server->waitForMessages(2));
    const int second = server->messages()[1].connection;
    EXPECT_NE(second, server->messages()[0].connection);
    QByteArrayList lines;
    for (const RealSmtpServer::Command& c : server->commands())
        if (c.connection == second)
            lines << c.line.left(8);
    EXPECT_TRUE(lines.contains("STARTTLS")) << lines.join('|').constData();
    EXPECT_TRUE(lines.contains("AUTH XOA")) << lines.join('|').constData();
}

struct CertificateCase {
    const char* name;
    const char* certificate; // the server's
    bool caFile;             // the test authority given (else the system's store)
    const char* pin;         // a certificate whose fingerprint is pinned, or none
    const char* reason;      // shown in the box
};

class ComposeCertificate : public ComposeSubmission, public ::testing::WithParamInterface<CertificateCase>
{
protected:
    void SetUp() override
    {
        server = std::make_unique<RealSmtpServer>(providerOptions(GetParam().certificate));
        ComposeSubmission::SetUp();
    }
};

TEST_P(ComposeCertificate, ShowsItsBoxWithTheReason)
{
    const CertificateCase& c = GetParam();
    const QByteArray pin = *c.pin ? peer::TestCertificates::fingerprint(c.pin).toHex() : QByteArray();
    configure(2, server->tlsPort(), kUser, 0, c.caFile ? caFile() : QByteArray(), pin,
              QStringLiteral("echo ya29.gui-token-42"));
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    const dialogs::Box& box = dialogs.boxes()[0];
    EXPECT_EQ(box.caption, QStringLiteral("Certificate Error"));
    EXPECT_EQ(box.icon, dialogs::Icon::Stop);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("メールサーバーの証明書を受け付けられません。")));
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.reason))) << qPrintable(box.text);
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
    EXPECT_EQ(log().at(0).result, "Result: Error!! Message=Certificate Error");
    EXPECT_TRUE(server->messages().isEmpty());
    for (const RealSmtpServer::Command& c : server->commands())
        EXPECT_FALSE(c.line.startsWith("AUTH")) << c.line.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCertificate,
    ::testing::Values(CertificateCase{"WrongHost", "otherhost", true, "", "サーバー名と一致しません"},
                      CertificateCase{"UntrustedIssuer", "untrusted", true, "", "発行者が信頼できません"},
                      // The test authority is in no system store.
                      CertificateCase{"WrongCa", "good", false, "", "発行者が信頼できません"},
                      CertificateCase{"Expired", "expired", true, "", "有効期限が切れています"},
                      CertificateCase{"SelfSigned", "selfsigned", true, "", "自己署名の証明書です"},
                      CertificateCase{"WrongPin", "good", true, "selfsigned.pem",
                                      "フィンガープリントが一致しません"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
