// Emoji in the window: pasted into the body, counted, previewed, sent as a standard message that
// a real reader (Python's email package) decodes back, and kept whole in the log; the classic
// gateways still refuse them with their box.
#include "SendFixture.h"
#include "support/MailReader.h"
#include "support/RealSmtpServer.h"
#include "support/Screenshot.h"

#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>

namespace
{

using namespace sendtest;

const QByteArray kModernDestination = "friend@docomo.ne.jp";

QString lf(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class EmojiSend : public SendWindow
{
protected:
    void paste(const QString& text)
    {
        QApplication::clipboard()->setText(text);
        composeWindow()->Memo1->setFocus();
        composeWindow()->Memo1->paste();
        QApplication::clipboard()->clear();
    }
};

TEST_F(EmojiSend, PastedEmojiIsCountedSentAndLoggedWhole)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    composeWindow()->setDestinationAddress(kModernDestination);
    const QString text = QString::fromUtf8("今日は😀\n👨‍👩‍👧と👍🏽");
    paste(text);
    ASSERT_EQ(composeWindow()->Memo1->toPlainText(), text);
    // 今日は (6) 😀 (2 units: 4) CR LF (2) 👨‍👩‍👧 (three emoji and two ZWJ, 8 units: 16) と
    // (2) 👍🏽 (4 units: 8); the width changes around the line break: 2.
    EXPECT_EQ(composeWindow()->CountOfChr->text(), QString::number(7 + 20 + 6 + 4 + 2 + 16 + 2 + 8 + 3 * 2));

    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_TRUE(server.waitForMessages(1));
    const QList<QJsonObject> read = readByPython(server);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(lf(read[0].value(QStringLiteral("text")).toString()), text);
    EXPECT_EQ(read[0].value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    EXPECT_TRUE(read[0].value(QStringLiteral("seven_bit")).toBool());
    EXPECT_TRUE(read[0].value(QStringLiteral("message_id_ok")).toBool());

    const QByteArray log = home.read(QStringLiteral("Quillpod.log"));
    EXPECT_TRUE(log.left(log.indexOf("\r\n")).endsWith("==========[UTF-8]")) << log.toStdString();
    EXPECT_TRUE(log.contains(QString(text).replace(u'\n', QStringLiteral("\r\n")).toUtf8()));
}

TEST_F(EmojiSend, OverBudgetEmojiTextIsPreviewedAndSentInChainedParts)
{
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    composeWindow()->setDestinationAddress(kModernDestination);
    const QString text = QString::fromUtf8("🇯🇵旅行👍🏽").repeated(40);
    paste(text);
    ASSERT_GT(composeWindow()->CountOfChr->text().toInt(), 384);

    QString previewed;
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true, [&](gui::SplitPreviewDialog* d) {
        d->PartButtons[0]->click();
        previewed = d->Memo2->toPlainText();
    });
    pressSend();
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(preview.shown(), 1);
    EXPECT_TRUE(previewed.startsWith(QStringLiteral("[1/"))) << previewed.toStdString();
    EXPECT_TRUE(previewed.contains(QString::fromUtf8("🇯🇵"))) << previewed.toStdString();

    const QList<QJsonObject> read = readByPython(server);
    ASSERT_GE(read.size(), 2);
    QString joined;
    for (qsizetype k = 0; k < read.size(); ++k) {
        QString part = lf(read[k].value(QStringLiteral("text")).toString());
        if (part.endsWith(u'\n'))
            part.chop(1);
        if (k == 0) {
            EXPECT_EQ(part, previewed);
        }
        joined += part.mid(5);
        if (k > 0) {
            EXPECT_EQ(read[k].value(QStringLiteral("in_reply_to")).toString(),
                      read[0].value(QStringLiteral("message_id")).toString());
        }
    }
    EXPECT_EQ(joined, text);
}

TEST_F(EmojiSend, ClassicGatewayStillRefusesEmojiWithItsBox)
{
    peer::ScriptedPeer peer(peer::smtpAccepting());
    usePort(peer.port());
    composeWindow()->setDestinationAddress(kDestination);
    paste(QString::fromUtf8("絵文字😀"));
    pressSend();
    ASSERT_EQ(dialogs.boxes().size(), 1) << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_TRUE(dialogs.texts().join(u'|').contains(QStringLiteral("Shift_JISで表せない文字")))
        << qPrintable(dialogs.texts().join(u'|'));
    EXPECT_FALSE(sendRunning());
    EXPECT_EQ(peer.connections(), 0);
}

} // namespace

namespace
{

// The compose window with emoji in the body, as the colour emoji font draws them.
TEST(EmojiScreenshots, ComposeWithEmoji)
{
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    TempHome home;
    DialogRecorder dialogs;
    gui::Application app({});
    settingsDialog()->Edit1->setText(QStringLiteral("me@example.org"));
    settingsDialog()->Edit2->setText(QStringLiteral("smtp.example.org"));
    composeWindow()->setDestinationAddress("friend@docomo.ne.jp");
    composeWindow()->show();
    composeWindow()->Memo1->setPlainText(
        QString::fromUtf8("今日は晴れ☀️ 駅で待ってるね😀\n👨‍👩‍👧 👍🏽 "
                          "🇯🇵 ①㈱ ｶﾀｶﾅ"));
    EXPECT_FALSE(screenshot::save(composeWindow(), QStringLiteral("compose-emoji")).isEmpty());
}

} // namespace
