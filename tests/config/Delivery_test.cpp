// The delivery keys of Quillpod.Ini: what a hand-edited or a Windows-written file reads as,
// that writing leaves a file without them as it was, and what the mail component is given.
#include "config/Delivery.h"
#include "config/Settings.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

using config::Delivery;
using mail::AuthMethod;
using mail::SecurityMode;

namespace
{

const QByteArray kPinText =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
    "23:45:67:89";

Delivery make(quint16 port, SecurityMode security, const char* user, AuthMethod auth,
              const QString& caFile = {}, const QByteArray& fingerprint = {},
              const QString& tokenCommand = {})
{
    return Delivery{port, security, QString::fromUtf8(user), auth, caFile, fingerprint, tokenCommand, {}};
}

struct ReadCase {
    const char* name;
    QByteArray lines; // the [Configuration] lines after MyAddress and Server
    Delivery expected;
};

class DeliveryRead : public ::testing::TestWithParam<ReadCase>
{
protected:
    TempHome home;
};

TEST_P(DeliveryRead, ReadsAsTheFileSays)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=me@example.org\r\nServer=smtp.example.org\r\n" +
                   GetParam().lines + "[TEL]\r\nHow=0\r\nPort=99\r\n");
    const Delivery d = config::readDelivery();
    const Delivery& e = GetParam().expected;
    EXPECT_EQ(d.port, e.port);
    EXPECT_EQ(d.security, e.security);
    EXPECT_EQ(d.user, e.user);
    EXPECT_EQ(d.auth, e.auth);
    EXPECT_EQ(d.caFile, e.caFile);
    EXPECT_EQ(d.fingerprint, e.fingerprint);
    EXPECT_EQ(d.tokenCommand, e.tokenCommand);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryRead,
    ::testing::Values(
        ReadCase{"NoKeysIsTodaysDialogue", "", Delivery{}},
        ReadCase{
            "EveryKey",
            "Port=2525\r\nSecurity=starttls\r\nUser=taro@example.jp\r\nAuth=login\r\nCaFile=/etc/q/ca.pem\r\n"
            "Fingerprint=" +
                kPinText + "\r\nTokenCommand=oauth2 --print\r\n",
            make(2525, SecurityMode::StartTls, "taro@example.jp", AuthMethod::Login,
                 QStringLiteral("/etc/q/ca.pem"), kPinText, QStringLiteral("oauth2 --print"))},
        // Windows' rules: names and words in any case, blanks and one pair of quotes dropped.
        ReadCase{"CaseBlanksAndQuotes",
                 "  security = STARTTLS \r\nPORT=\"587\"\r\nauth=XOAuth2\r\nuser= u \r\n",
                 make(587, SecurityMode::StartTls, "u", AuthMethod::XOAuth2)},
        ReadCase{"SslIsTls", "Security=SSL\r\n", make(0, SecurityMode::ImplicitTls, "", AuthMethod::Auto)},
        ReadCase{"TlsWithoutPort", "Security=tls\r\nPort=\r\n",
                 make(0, SecurityMode::ImplicitTls, "", AuthMethod::Auto)},
        // The platform's integer reading, as for every number of the file.
        ReadCase{"HexadecimalPort", "Port=0x24B\r\n", make(587, SecurityMode::None, "", AuthMethod::Auto)},
        ReadCase{"PortNotANumber", "Port=five\r\nSecurity=starttls\r\n",
                 make(0, SecurityMode::StartTls, "", AuthMethod::Auto)},
        ReadCase{"PortZero", "Port=0\r\n", Delivery{}}, ReadCase{"PortNegative", "Port=-25\r\n", Delivery{}},
        ReadCase{"PortTooLarge", "Port=65536\r\n", Delivery{}},
        ReadCase{"UnknownSecurity", "Security=ssl3\r\nUser=u\r\n",
                 make(0, SecurityMode::None, "u", AuthMethod::Auto)},
        ReadCase{"UnknownAuth", "Auth=cram-md5\r\nSecurity=tls\r\n",
                 make(0, SecurityMode::ImplicitTls, "", AuthMethod::Auto)},
        // Values are Shift_JIS like every text of the file.
        ReadCase{"ShiftJisPath", "CaFile=/home/\x91\xbe\x98\x59/ca.pem\r\n",
                 make(0, SecurityMode::None, "", AuthMethod::Auto, QStringLiteral("/home/太郎/ca.pem"))},
        // The first of a repeated key wins.
        ReadCase{"FirstOfARepeatedKey", "Security=tls\r\nSecurity=none\r\n",
                 make(0, SecurityMode::ImplicitTls, "", AuthMethod::Auto)}),
    support::caseName);

class DeliveryWrite : public ::testing::Test
{
protected:
    QByteArray ini() const { return home.read(QStringLiteral("Quillpod.Ini")); }
    void setIni(const QByteArray& bytes) const { home.write(QStringLiteral("Quillpod.Ini"), bytes); }
    TempHome home;
};

// OK in the settings window, and OK in 詳細設定 with nothing chosen, leave a file of today's
// program byte for byte as it was.
TEST_F(DeliveryWrite, DefaultsAddNothingToAFileWithoutTheKeys)
{
    const QByteArray before =
        "; my settings\r\n[Configuration]\r\nMyAddress=me@example.org\r\nServer=smtp\r\n"
        "Queue=1\r\n[Application]\r\nVer=1.41\r\n";
    setIni(before);
    config::writeDelivery(Delivery{});
    EXPECT_EQ(ini(), before);
    config::write({"me@example.org", "smtp"}, true);
    EXPECT_EQ(ini(), before);
    config::write({"you@example.org", "smtp2"}, true);
    const QByteArray after = ini();
    for (const char* key : {"Port", "Security", "User", "Auth", "CaFile", "Fingerprint", "TokenCommand"})
        EXPECT_FALSE(after.contains(QByteArray(key) + '=')) << key << '\n' << after.constData();
}

TEST_F(DeliveryWrite, WritesOnlyWhatDiffersAndReadsBackWhatItWrote)
{
    setIni("[Configuration]\r\nMyAddress=me@example.org\r\nServer=smtp\r\n; keep me\r\n[TEL]\r\nHow=0\r\n");
    const Delivery chosen = make(0, SecurityMode::StartTls, "taro@example.jp", AuthMethod::Auto,
                                 QStringLiteral("/home/太郎/ca.pem"));
    config::writeDelivery(chosen);
    EXPECT_EQ(ini(), "[Configuration]\r\nMyAddress=me@example.org\r\nServer=smtp\r\n; keep me\r\n"
                     "Security=starttls\r\nUser=taro@example.jp\r\nCaFile=/home/\x91\xbe\x98\x59/ca.pem\r\n"
                     "[TEL]\r\nHow=0\r\n");
    EXPECT_EQ(config::readDelivery(), chosen);

    const Delivery every = make(465, SecurityMode::ImplicitTls, "u", AuthMethod::OAuthBearer, {}, kPinText,
                                QStringLiteral("printf '%s\\n' tok"));
    config::writeDelivery(every);
    EXPECT_EQ(config::readDelivery(), every);
    // Back to today's dialogue: the keys stay, saying so.
    config::writeDelivery(Delivery{});
    EXPECT_EQ(config::readDelivery(), Delivery{});
    EXPECT_TRUE(ini().contains("Security=none\r\n")) << ini().constData();
    EXPECT_TRUE(ini().contains("Port=\r\n")) << ini().constData();
    EXPECT_TRUE(ini().contains("; keep me\r\n"));
}

// A value that read as the default but was written otherwise is put right when written.
TEST_F(DeliveryWrite, JunkIsReplacedByWhatIsChosen)
{
    setIni("[Configuration]\r\nSecurity=ssl3\r\nPort=five\r\nAuth=CRAM-MD5\r\n");
    const Delivery read = config::readDelivery();
    EXPECT_EQ(read, Delivery{});
    config::writeDelivery(read);
    EXPECT_EQ(ini(), "[Configuration]\r\nSecurity=none\r\nPort=\r\nAuth=auto\r\n");
}

TEST(DeliveryPort, FollowsTheSecurityUnlessGiven)
{
    struct Row {
        quint16 port;
        SecurityMode security;
        quint16 expected;
    };
    for (const Row& r : {Row{0, SecurityMode::None, 25}, Row{0, SecurityMode::StartTls, 587},
                         Row{0, SecurityMode::ImplicitTls, 465}, Row{2525, SecurityMode::StartTls, 2525},
                         Row{587, SecurityMode::None, 587}}) {
        Delivery d;
        d.port = r.port;
        d.security = r.security;
        EXPECT_EQ(config::effectivePort(d), r.expected) << r.port << ' ' << int(r.security);
    }
}

TEST(DeliverySecret, KindFollowsTheUserTheMethodAndTheTokenCommand)
{
    using K = config::SecretKind;
    struct Row {
        const char* user;
        AuthMethod auth;
        const char* tokenCommand;
        K expected;
    };
    for (const Row& r :
         {Row{"", AuthMethod::Plain, "", K::None}, Row{"", AuthMethod::XOAuth2, "t", K::None},
          Row{"u", AuthMethod::Auto, "", K::Password}, Row{"u", AuthMethod::Auto, "t", K::Token},
          Row{"u", AuthMethod::Login, "t", K::Password}, Row{"u", AuthMethod::XOAuth2, "", K::Token},
          Row{"u", AuthMethod::OAuthBearer, "t", K::Token}}) {
        const Delivery d =
            make(0, SecurityMode::StartTls, r.user, r.auth, {}, {}, QString::fromUtf8(r.tokenCommand));
        EXPECT_EQ(config::secretKind(d), r.expected) << r.user << ' ' << int(r.auth) << ' ' << r.tokenCommand;
    }
}

TEST(DeliveryApply, WithoutTheKeysTheComponentKeepsTodaysDialogue)
{
    TempHome home;
    mail::SendMail mail;
    bool asked = false;
    config::applyDelivery(mail, config::readDelivery(), [&](mail::AuthMechanism) {
        asked = true;
        return std::optional<QByteArray>("x");
    });
    EXPECT_EQ(mail.SMTP_Port, 25);
    EXPECT_EQ(mail.Security, SecurityMode::None);
    EXPECT_TRUE(mail.AUTH_User.isEmpty());
    EXPECT_TRUE(mail.TLS_CaFile.isEmpty());
    EXPECT_TRUE(mail.TLS_Fingerprint.isEmpty());
    EXPECT_FALSE(mail.OnSecret); // no login, so nothing to ask
    EXPECT_FALSE(asked);
}

TEST(DeliveryApply, GivesTheComponentTheSettings)
{
    mail::SendMail mail;
    const Delivery d = make(0, SecurityMode::ImplicitTls, "太郎@example.jp", AuthMethod::Auto,
                            QStringLiteral("/home/太郎/ca.pem"), kPinText.toLower(), QStringLiteral("tok"));
    config::applyDelivery(
        mail, d, [](mail::AuthMechanism m) { return std::optional<QByteArray>(mail::mechanismName(m)); });
    EXPECT_EQ(mail.SMTP_Port, 465);
    EXPECT_EQ(mail.Security, SecurityMode::ImplicitTls);
    EXPECT_EQ(mail.AUTH_User, QStringLiteral("太郎@example.jp").toUtf8()); // SASL names are UTF-8
    EXPECT_EQ(mail.AUTH_Mechanisms, mail::kTokenMechanisms);
    EXPECT_EQ(mail.TLS_CaFile, QFile::encodeName(QStringLiteral("/home/太郎/ca.pem")));
    EXPECT_EQ(mail.TLS_Fingerprint,
              QByteArray::fromHex("ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"));
    ASSERT_TRUE(mail.OnSecret);
    EXPECT_EQ(mail.OnSecret(mail::AuthMechanism::OAuthBearer), QByteArray("OAUTHBEARER"));
}

TEST(DeliveryApply, AFingerprintThatDoesNotReadPinsNothingACertificateHas)
{
    struct Row {
        QByteArray text;
        QByteArray pin;
    };
    for (const Row& r :
         {Row{"", ""}, Row{"  ", ""}, Row{"12:34", QByteArray(32, '\0')},
          Row{kPinText + "00", QByteArray(32, '\0')}, Row{"zz" + kPinText.mid(2), QByteArray(32, '\0')},
          Row{QByteArray(kPinText).replace(':', ""),
              QByteArray::fromHex(QByteArray(kPinText).replace(':', ""))}}) {
        Delivery d;
        d.fingerprint = r.text;
        EXPECT_EQ(config::pinnedSha256(d), r.pin) << r.text.constData();
    }
}

TEST(DeliveryWords, ReadWhatTheyWriteInAnyCase)
{
    for (SecurityMode s : {SecurityMode::None, SecurityMode::StartTls, SecurityMode::ImplicitTls}) {
        EXPECT_EQ(config::parseSecurity(config::securityWord(s)), s);
        EXPECT_EQ(config::parseSecurity(config::securityWord(s).toUpper()), s);
    }
    for (AuthMethod m : {AuthMethod::Auto, AuthMethod::Plain, AuthMethod::Login, AuthMethod::XOAuth2,
                         AuthMethod::OAuthBearer})
        EXPECT_EQ(config::parseAuth(config::authWord(m)), m);
    for (const char* junk : {"", " tls", "starttls2", "ssl3"})
        EXPECT_FALSE(config::parseSecurity(junk)) << junk;
    for (const char* junk : {"", "cram-md5", "plain "})
        EXPECT_FALSE(config::parseAuth(junk)) << junk;
}

} // namespace
