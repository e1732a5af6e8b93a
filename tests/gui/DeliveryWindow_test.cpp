// The 詳細設定 window: opened from the settings window, OK stores and Cancel discards, the port
// hint follows the security, what cannot work is refused, and the password never reaches the
// file. Test programs reach no keyring (TestMain), so the window says so.
#include "GuiDriver.h"
#include "config/Delivery.h"
#include "config/Keyring.h"
#include "config/Settings.h"
#include "gui/ComposeWindow.h"
#include "gui/DeliveryDialog.h"
#include "gui/PasswordPrompt.h"
#include "gui/SettingsDialog.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/ModalAnswer.h"
#include "support/Screenshot.h"
#include "support/ScriptedPeer.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace
{

const QString kNoKeyringNote = QStringLiteral("キーリングが使えません");

class DeliveryWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.write(
            QStringLiteral("Quillpod.Ini"),
            "[Configuration]\r\nMyAddress=me@example.org\r\nServer=smtp.example.jp\r\n[Application]\r\nVer=" +
                config::kAppVersion + "\r\n");
        app = std::make_unique<gui::Application>(QStringList{});
        dialogs.clear();
        config::SessionSecrets::instance().forgetAll();
    }
    void TearDown() override { config::SessionSecrets::instance().forgetAll(); }

    static gui::DeliveryDialog* delivery() { return settingsDialog()->Delivery1; }
    QByteArray ini() const { return home.read(QStringLiteral("Quillpod.Ini")); }

    // Opens 詳細設定 as the settings window's button does and runs `step` in it.
    static void openDelivery(std::function<void(gui::DeliveryDialog*)> step)
    {
        gui::DeliveryDialog* d = delivery();
        whenShown(d, [d, step = std::move(step)] { step(d); });
        settingsDialog()->Button1Click();
        EXPECT_FALSE(d->isVisible());
    }
    // The keyring's answer to the window's question has come.
    static bool waitForNote(gui::DeliveryDialog* d)
    {
        return peer::pumpUntil([d] { return !d->Label9->text().endsWith(QStringLiteral("...")); }, 20000);
    }

    TempHome home;
    DialogRecorder dialogs;
    std::unique_ptr<gui::Application> app;
    ModalWatchdog watchdog{30000};
};

// The path a user takes: settings window, 詳細設定..., fields, OK, OK.
TEST_F(DeliveryWindow, OkInTheWindowOpenedFromTheSettingsStoresTheSettings)
{
    gui::SettingsDialog* s = settingsDialog();
    ASSERT_EQ(s->Button1->text(), QStringLiteral("詳細設定..."));
    whenShown(s, [s] {
        whenShown(delivery(), [] {
            gui::DeliveryDialog* d = delivery();
            d->ComboBox1->setCurrentIndex(1); // STARTTLS
            QTest::keyClicks(d->Edit2, QStringLiteral("taro@example.jp"));
            d->ComboBox2->setCurrentIndex(3); // XOAUTH2
            QTest::keyClicks(d->Edit6, QStringLiteral("oauth2-token --account taro"));
            QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(s->Button1, Qt::LeftButton);
        QTest::mouseClick(s->BitBtn1, Qt::LeftButton);
    });
    s->exec();

    const config::Delivery expected{0,
                                    mail::SecurityMode::StartTls,
                                    QStringLiteral("taro@example.jp"),
                                    mail::AuthMethod::XOAuth2,
                                    {},
                                    {},
                                    QStringLiteral("oauth2-token --account taro"),
                                    {}};
    EXPECT_EQ(s->delivery(), expected);
    EXPECT_EQ(config::readDelivery(), expected);
    EXPECT_TRUE(ini().contains("Security=starttls\r\nUser=taro@example.jp\r\nAuth=xoauth2\r\n"
                               "TokenCommand=oauth2-token --account taro\r\n"))
        << ini().constData();
    EXPECT_FALSE(ini().contains("Port="));
    // The compose window's component has them at once.
    EXPECT_EQ(composeWindow()->SendMail1->SMTP_Port, 587);
    EXPECT_EQ(composeWindow()->SendMail1->Security, mail::SecurityMode::StartTls);
    EXPECT_EQ(composeWindow()->SendMail1->AUTH_Mechanisms,
              mail::AuthMechanisms(mail::AuthMechanism::XOAuth2));
}

TEST_F(DeliveryWindow, CancelDiscardsTheChangesAndTheNextOpeningShowsWhatIsInForce)
{
    openDelivery([](gui::DeliveryDialog* d) {
        d->Edit1->setText(QStringLiteral("2525"));
        d->ComboBox1->setCurrentIndex(2);
        d->Edit2->setText(QStringLiteral("taro"));
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    const QByteArray stored = ini();
    openDelivery([](gui::DeliveryDialog* d) {
        EXPECT_EQ(d->Edit1->text(), QStringLiteral("2525"));
        EXPECT_EQ(d->ComboBox1->currentText(), QStringLiteral("SSL/TLS"));
        d->Edit1->clear();
        d->ComboBox1->setCurrentIndex(0);
        d->Edit2->clear();
        d->Edit5->setText(QStringLiteral("ab"));
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(ini(), stored);
    EXPECT_EQ(delivery()->delivery().port, 2525);
    EXPECT_EQ(delivery()->delivery().security, mail::SecurityMode::ImplicitTls);
    openDelivery([](gui::DeliveryDialog* d) {
        EXPECT_EQ(d->Edit1->text(), QStringLiteral("2525"));
        EXPECT_EQ(d->Edit2->text(), QStringLiteral("taro"));
        EXPECT_TRUE(d->Edit5->text().isEmpty());
        QTest::keyClick(d, Qt::Key_Escape); // Escape is Cancel too
    });
    EXPECT_EQ(ini(), stored);
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
}

// An empty port follows the security: the field shows which port that is.
TEST_F(DeliveryWindow, AnEmptyPortShowsTheSecuritysPort)
{
    openDelivery([](gui::DeliveryDialog* d) {
        ASSERT_TRUE(d->Edit1->text().isEmpty());
        const std::pair<int, QString> rows[] = {
            {1, QStringLiteral("587")}, {2, QStringLiteral("465")}, {0, QStringLiteral("25")}};
        for (const auto& [index, port] : rows) {
            d->ComboBox1->setCurrentIndex(index);
            EXPECT_EQ(d->Edit1->placeholderText(), port) << qPrintable(d->ComboBox1->currentText());
        }
        EXPECT_EQ(d->ComboBox1->count(), 3);
        EXPECT_EQ(d->ComboBox1->itemText(0), QStringLiteral("なし"));
        EXPECT_EQ(d->ComboBox1->itemText(1), QStringLiteral("STARTTLS"));
        EXPECT_EQ(d->ComboBox1->itemText(2), QStringLiteral("SSL/TLS"));
        QStringList methods;
        for (int i = 0; i < d->ComboBox2->count(); ++i)
            methods << d->ComboBox2->itemText(i);
        EXPECT_EQ(methods,
                  (QStringList{QStringLiteral("自動"), QStringLiteral("PLAIN"), QStringLiteral("LOGIN"),
                               QStringLiteral("XOAUTH2"), QStringLiteral("OAUTHBEARER")}));
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
}

TEST_F(DeliveryWindow, EveryControlHasTheNameOfItsLabel)
{
    openDelivery([](gui::DeliveryDialog* d) {
        const std::pair<QWidget*, QString> rows[] = {
            {d->Edit1, QStringLiteral("ポート")},
            {d->ComboBox1, QStringLiteral("接続の保護")},
            {d->Edit2, QStringLiteral("ユーザー名")},
            {d->ComboBox2, QStringLiteral("認証方式")},
            {d->Edit3, QStringLiteral("パスワード")},
            {d->SpeedButton2, QStringLiteral("保存したパスワードを削除する")},
            {d->Edit4, QStringLiteral("CAファイル")},
            {d->SpeedButton1, QStringLiteral("CAファイルを選ぶ")},
            {d->Edit5, QStringLiteral("フィンガープリント")},
            {d->Edit6, QStringLiteral("トークンコマンド")},
            {d->BitBtn1, QStringLiteral("OK")},
            {d->BitBtn2, QStringLiteral("キャンセル")},
        };
        for (const auto& [control, name] : rows)
            EXPECT_EQ(control->accessibleName(), name) << qPrintable(control->objectName());
        EXPECT_EQ(d->Edit3->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d->minimumSize(), d->maximumSize()); // fixed size
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(settingsDialog()->Button1->accessibleName(), QStringLiteral("詳細設定"));
}

struct RefusalCase {
    const char* name;
    const char* port;
    int security;
    const char* user;
    const char* password;
    const char* fingerprint;
    const char* message; // the start of the warning
};

class DeliveryRefusal : public DeliveryWindow, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(DeliveryRefusal, WarnsKeepsTheWindowOpenAndStoresNothing)
{
    const RefusalCase& c = GetParam();
    const QByteArray before = ini();
    openDelivery([&c, this](gui::DeliveryDialog* d) {
        d->Edit1->setText(QString::fromUtf8(c.port));
        d->ComboBox1->setCurrentIndex(c.security);
        d->Edit2->setText(QString::fromUtf8(c.user));
        d->Edit3->setText(QString::fromUtf8(c.password));
        d->Edit5->setText(QString::fromUtf8(c.fingerprint));
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(dialogs.boxes().size(), 1);
        EXPECT_TRUE(dialogs.boxes()[0].text.startsWith(QString::fromUtf8(c.message)))
            << qPrintable(dialogs.boxes()[0].text);
        EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("Quillpod"));
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(ini(), before);
    EXPECT_EQ(delivery()->delivery(), config::Delivery{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryRefusal,
    ::testing::Values(RefusalCase{"PortZero", "0", 1, "", "", "", "ポート番号は"},
                      RefusalCase{"PortTooLarge", "70000", 1, "", "", "", "ポート番号は"},
                      RefusalCase{"ShortFingerprint", "", 2, "", "", "12:34", "フィンガープリントは"},
                      RefusalCase{"LoginWithoutSecurity", "", 0, "taro", "", "", "ログインするときは"},
                      RefusalCase{"PasswordWithoutUser", "", 1, "", "pw", "", "パスワードを使うときは"}),
    support::caseName);

// No keyring answers: the window says so; a password given with OK is kept for this run only,
// never in the file.
TEST_F(DeliveryWindow, WithoutAKeyringThePasswordIsKeptForThisRunOnly)
{
    QSignalSpy stored(delivery(), &gui::DeliveryDialog::passwordStored);
    openDelivery([](gui::DeliveryDialog* d) {
        d->ComboBox1->setCurrentIndex(1);
        d->Edit2->setText(QStringLiteral("taro@example.jp"));
        emit d->Edit2->editingFinished();
        ASSERT_TRUE(waitForNote(d));
        EXPECT_TRUE(d->Label9->text().startsWith(kNoKeyringNote)) << qPrintable(d->Label9->text());
        // Broken after a sentence or a comma only, never inside a phrase; read as one text.
        for (const QString& line : d->Label9->text().split(u'\n'))
            EXPECT_TRUE(line.endsWith(u'。') || line.endsWith(u'、')) << qPrintable(line);
        EXPECT_EQ(d->Label9->accessibleName(), QString(d->Label9->text()).remove(u'\n'));
        d->Edit3->setText(QStringLiteral("pw-Zq8#secret"));
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    ASSERT_TRUE(peer::pumpUntil([&] { return stored.count() == 1; }, 20000));
    EXPECT_EQ(stored.at(0).at(0).value<config::Status>(), config::Status::Unavailable);
    const QString key = config::keyFor("smtp.example.jp", QStringLiteral("taro@example.jp"));
    EXPECT_EQ(config::SessionSecrets::instance().find(key), QByteArray("pw-Zq8#secret"));
    EXPECT_FALSE(ini().contains("pw-Zq8")) << ini().constData();
    EXPECT_TRUE(ini().contains("User=taro@example.jp"));
    EXPECT_TRUE(delivery()->Edit3->text().isEmpty());
    // Opened again, it says the run holds it; 削除 forgets it.
    openDelivery([&key](gui::DeliveryDialog* d) {
        EXPECT_TRUE(d->Label9->text().contains(QStringLiteral("終了するまで覚えています")))
            << qPrintable(d->Label9->text());
        EXPECT_TRUE(d->Edit3->text().isEmpty());
        ASSERT_TRUE(d->SpeedButton2->isEnabled());
        QTest::mouseClick(d->SpeedButton2, Qt::LeftButton);
        EXPECT_FALSE(config::SessionSecrets::instance().contains(key));
        ASSERT_TRUE(waitForNote(d));
        EXPECT_TRUE(d->Label9->text().startsWith(kNoKeyringNote)) << qPrintable(d->Label9->text());
        EXPECT_FALSE(d->SpeedButton2->isEnabled());
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
}

TEST_F(DeliveryWindow, TheCaFileIsChosenWithTheFileDialog)
{
    dialogs.chooseFileNext(QStringLiteral("/etc/quillpod/社内CA.pem"));
    openDelivery([](gui::DeliveryDialog* d) {
        QTest::mouseClick(d->SpeedButton1, Qt::LeftButton);
        EXPECT_EQ(d->Edit4->text(), QStringLiteral("/etc/quillpod/社内CA.pem"));
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    ASSERT_EQ(dialogs.fileRequests().size(), 1);
    EXPECT_FALSE(dialogs.fileRequests()[0].save);
    EXPECT_TRUE(dialogs.fileRequests()[0].filter.contains(QStringLiteral("*.pem")));
    EXPECT_EQ(config::readDelivery().caFile, QStringLiteral("/etc/quillpod/社内CA.pem"));
    EXPECT_TRUE(
        ini().contains("CaFile=/etc/quillpod/" + platform::toSjis(QStringLiteral("社内CA")) + ".pem"));
}

// A fingerprint as `openssl x509 -fingerprint -sha256` prints it, or in lower case without
// colons, is kept in one form.
TEST_F(DeliveryWindow, AFingerprintIsStoredInOneForm)
{
    const QString hex = QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12");
    openDelivery([&hex](gui::DeliveryDialog* d) {
        d->ComboBox1->setCurrentIndex(2);
        d->Edit5->setText(hex);
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(
        config::readDelivery().fingerprint,
        "AB:12:CD:34:EF:56:AB:12:CD:34:EF:56:AB:12:CD:34:EF:56:AB:12:CD:34:EF:56:AB:12:CD:34:EF:56:AB:12");
    EXPECT_EQ(composeWindow()->SendMail1->TLS_Fingerprint, QByteArray::fromHex(hex.toLatin1()));
}

TEST_F(DeliveryWindow, Screenshots)
{
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    settingsDialog()->Edit1->setText(QStringLiteral("taro@example.jp"));
    EXPECT_FALSE(screenshot::save(settingsDialog(), QStringLiteral("settings-with-delivery")).isEmpty());
    settingsDialog()->hide();
    gui::DeliveryDialog* d = delivery();
    d->show();
    d->prepare("smtp.example.jp");
    d->Edit2->setText(QStringLiteral("taro@example.jp"));
    d->ComboBox1->setCurrentIndex(1);
    emit d->Edit2->editingFinished();
    ASSERT_TRUE(waitForNote(d));
    d->Edit3->setText(QStringLiteral("secret"));
    d->Edit4->setText(QStringLiteral("/home/taro/.config/Quillpod/社内CA.pem"));
    EXPECT_FALSE(screenshot::save(d, QStringLiteral("delivery")).isEmpty());
    d->hide();
    for (const auto& [reason, name] : {std::pair{config::AskReason::NoKeyring, "password-no-keyring"},
                                       std::pair{config::AskReason::NotStored, "password-not-stored"}}) {
        gui::PasswordPrompt prompt(composeWindow(), reason,
                                   QStringLiteral("taro@example.jp (smtp.example.jp)"),
                                   QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY"));
        prompt.Edit1->setText(QStringLiteral("secret"));
        EXPECT_FALSE(screenshot::save(&prompt, QString::fromLatin1(name)).isEmpty());
    }
}

} // namespace

// 文字コード: 従来の形式 is stored as Charset=classic and shown again at the next opening; 自動 on
// a file without the key adds nothing, and back from classic it is stored as auto.
TEST_F(DeliveryWindow, MessageFormatChoiceIsStoredAndShownAgain)
{
    gui::DeliveryDialog* d = delivery();
    ASSERT_EQ(d->ComboBox3->count(), 2);
    EXPECT_EQ(d->ComboBox3->itemText(0), QStringLiteral("自動"));
    EXPECT_EQ(d->ComboBox3->itemText(1), QStringLiteral("従来の形式"));
    EXPECT_EQ(d->ComboBox3->accessibleName(), QStringLiteral("文字コード"));

    const auto okWith = [](int index) {
        return [index](gui::DeliveryDialog* w) {
            EXPECT_EQ(w->ComboBox3->currentIndex(), index == 1 ? 0 : 1); // what is in force
            w->ComboBox3->setCurrentIndex(index);
            QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
        };
    };
    openDelivery(okWith(1));
    EXPECT_EQ(config::readCharset(), config::CharsetSetting::Classic);
    EXPECT_TRUE(ini().contains("Charset=classic\r\n")) << ini().constData();
    openDelivery(okWith(0));
    EXPECT_EQ(config::readCharset(), config::CharsetSetting::Auto);
    EXPECT_TRUE(ini().contains("Charset=auto\r\n")) << ini().constData();
}

TEST_F(DeliveryWindow, AutomaticFormatOnAFileWithoutTheKeyAddsNothing)
{
    openDelivery([](gui::DeliveryDialog* w) {
        EXPECT_EQ(w->ComboBox3->currentIndex(), 0);
        QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    });
    EXPECT_FALSE(ini().contains("Charset")) << ini().constData();
}
