// A standard body made ready before the send (quillpod-send makes it as it reads the file) goes
// out only with the very text it was made of: a message with any other text makes its own, and
// one made ready is taken once.
#include "MailHarness.h"
#include "mail/MimeBodyUtf8.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"

#include <gtest/gtest.h>

using namespace mail;

using mailtest::MailEvents;

namespace
{

class SendMailPreparedBody : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
        mail.setSMTP_Server("127.0.0.1");
        mail.SMTP_Port = server.port();
        mail.MimeMessage = true;
        mail.FROM_Address = "sender@example.org";
        mail.ListTo = {"friend@example.com"};
    }

    // Sends MailText and gives the message's body as the server kept it.
    QByteArray send(int index)
    {
        mail.ListTo = {"friend@example.com"};
        mail.TO_Address.clear();
        mail.setAction(TMailAction::Send_Mail);
        if (!events.waitDone(index) || !server.waitForMessages(index))
            return "(not sent)";
        const QByteArray content = server.messages().at(index - 1).content;
        const qsizetype head = content.indexOf("\r\n\r\n");
        return head < 0 ? content : content.mid(head + 4);
    }

    RealSmtpServer server;
    SendMail mail;
    MailEvents events{mail};
};

TEST_F(SendMailPreparedBody, GoesOnlyWithItsOwnTextAndOnce)
{
    const QByteArray text = QStringLiteral("今日は😀\r\n").toUtf8();
    // Told apart from what the text makes: the body made ready is what goes.
    MimeBody ready = mimeBodyOfUtf8({QStringLiteral("用意した本文😀\r\n").toUtf8()});
    const QByteArray own = mimeBodyOfUtf8({text}).lines;
    ASSERT_NE(ready.lines, own);

    mail.setPreparedBody(text, ready);
    mail.MailText = {text};
    EXPECT_EQ(send(1), ready.lines);
    // Taken: the next message with the same text makes its own.
    mail.MailText = {text};
    EXPECT_EQ(send(2), own);

    // The same bytes in another buffer, or another text: not the text it was made of.
    mail.setPreparedBody(text, ready);
    mail.MailText = {QByteArray(text.constData(), text.size())};
    EXPECT_EQ(send(3), own);
    mail.setPreparedBody(text, ready);
    mail.MailText = {text.left(3)};
    EXPECT_EQ(send(4), mimeBodyOfUtf8({text.left(3)}).lines);
    ASSERT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
}

} // namespace
