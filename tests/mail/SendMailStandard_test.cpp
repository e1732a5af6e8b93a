// Standard Internet messages written by SendMail and delivered to a real SMTP server (aiosmtpd on
// loopback), read back by Python's email package: long header fields fold within 78 characters
// and decode to what went in, and Message-IDs stay unique over a thousand sends on one kept
// connection.
#include "MailHarness.h"
#include "mail/MimeText.h"
#include "mail/SendMail.h"
#include "support/RealSmtpServer.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mail;

using mailtest::MailEvents;

namespace
{

const QByteArray kSender = QByteArrayLiteral("sender@example.org");

// Runs a Python snippet over the files and gives its standard output.
QByteArray python(const QString& code, const QStringList& files)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + files);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

QStringList messageFiles(const RealSmtpServer& server, int count)
{
    QStringList files;
    for (int k = 1; k <= count; ++k)
        files << server.directory() + QStringLiteral("/msg-%1.eml").arg(k);
    return files;
}

class SendMailStandard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
        mail.setSMTP_Server("127.0.0.1");
        mail.SMTP_Port = server.port();
        mail.MimeMessage = true;
        mail.FROM_Address = kSender;
        mail.Headers = {"X-Mailer: Quillpod Version1.41"};
    }

    RealSmtpServer server;
    SendMail mail;
    MailEvents events{mail};
};

// Every header line of the message and of its parts, CR LF aside.
QByteArrayList headerLines(const QByteArray& content)
{
    QByteArrayList out;
    bool inHeader = true;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.isEmpty())
            inHeader = false;
        else if (line.startsWith("--"))
            inHeader = true;
        else if (inHeader)
            out << line;
    }
    return out;
}

TEST_F(SendMailStandard, LongFieldsFoldWithin78AndDecodeToWhatWentIn)
{
    const QString fromName = QStringLiteral("差出人の名前がとても長い場合😀でも折り返されることを確かめる");
    const QString toName = QStringLiteral("Someone With A Rather Long Display Name, Jr. (the \"second\")");
    const QString subject = QStringLiteral(
        "件名👨‍👩‍👧が長くても各行は七十八文字以内に収まり、読み手には"
        "元"
        "の件名が届く");
    const QString note =
        QStringLiteral("a plain note that is long enough to need folding at one of its blanks "
                       "somewhere along the way to the end");
    const QString fileName = QStringLiteral("休暇の写真😀🎉とても長いファイル名で一行には収まらない.txt");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(fileName);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("attached\r\n");
    }
    mail.FROM_Name = fromName.toUtf8();
    mail.ListTo = {"friend@example.com|" + toName.toUtf8()};
    mail.Subject = subject.toUtf8();
    mail.Headers << "X-Note: " + note.toUtf8();
    mail.MailText = {QStringLiteral("本文😀").toUtf8()};
    mail.Attachments = {QFile::encodeName(path)};
    auto options = std::make_unique<TAttachmentOptions>();
    options->Path = QFile::encodeName(path);
    options->Name = fileName.toUtf8();
    options->Encoding = kEncodingBase64;
    mail.setAttachmentOptions(1, std::move(options));
    mail.setAction(TMailAction::Send_Mail);
    ASSERT_TRUE(events.waitDone());
    ASSERT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
    ASSERT_EQ(server.messages().size(), 1);

    const QByteArray content = server.messages().constFirst().content;
    for (const QByteArray& line : headerLines(content)) {
        EXPECT_LE(line.size(), 78) << line.toStdString();
        for (char c : line)
            ASSERT_LT(uchar(c), 128) << line.toStdString();
    }
    // The From name is decoded as RFC 2047 6.2 says (a blank between two encoded words is no part
    // of the text) by email.header; policy.default's address parser keeps that blank.
    const QByteArray read =
        python(QStringLiteral(
                   "import sys, json, email, email.policy, email.header\n"
                   "raw = open(sys.argv[1], 'rb').read()\n"
                   "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
                   "phrase = email.message_from_bytes(raw)['From'].rsplit(' <', 1)[0]\n"
                   "name = str(email.header.make_header(email.header.decode_header(phrase)))\n"
                   "a = next(m.iter_attachments())\n"
                   "print(json.dumps({'from': name,\n"
                   "  'from_addr': m['From'].addresses[0].addr_spec,\n"
                   "  'to': m['To'].addresses[0].display_name, 'to_addr': m['To'].addresses[0].addr_spec,\n"
                   "  'subject': str(m['Subject']), 'note': str(m['X-Note']),\n"
                   "  'filename': a.get_filename(), 'name': a['Content-Type'].params.get('name'),\n"
                   "  'defects': [str(d) for d in m.defects] + [str(d) for d in m['From'].defects]\n"
                   "    + [str(d) for d in m['To'].defects] + [str(d) for d in m['Subject'].defects]}))\n"),
               messageFiles(server, 1));
    const QJsonObject m = QJsonDocument::fromJson(read).object();
    EXPECT_EQ(m.value(QStringLiteral("from")).toString(), fromName);
    EXPECT_EQ(m.value(QStringLiteral("from_addr")).toString(), QString::fromLatin1(kSender));
    EXPECT_EQ(m.value(QStringLiteral("to")).toString(), toName);
    EXPECT_EQ(m.value(QStringLiteral("to_addr")).toString(), QStringLiteral("friend@example.com"));
    EXPECT_EQ(m.value(QStringLiteral("subject")).toString(), subject);
    EXPECT_EQ(m.value(QStringLiteral("note")).toString(), note);
    EXPECT_EQ(m.value(QStringLiteral("filename")).toString(), fileName);
    EXPECT_EQ(m.value(QStringLiteral("name")).toString(), fileName);
    EXPECT_TRUE(m.value(QStringLiteral("defects")).toArray().isEmpty())
        << QJsonDocument(m.value(QStringLiteral("defects")).toArray()).toJson().toStdString();
}

// A thousand messages on one kept connection, as a long session of sends goes: half with the id
// their caller made (as the window and quillpod-send do), half with the one the component makes.
// Every id that arrived is well formed to a reader, and no two are the same.
TEST_F(SendMailStandard, MessageIdsStayUniqueOverAThousandSendsOnOneConnection)
{
    constexpr int kSends = 1000;
    mail.ListTo = {"friend@example.com"};
    mail.KeepConnectionOpen = true;
    int started = 0;
    const auto sendNext = [&] {
        ++started;
        mail.Message_ID = started % 2 ? newMessageId(kSender) : QByteArray();
        mail.MailText = {"message " + QByteArray::number(started)};
        mail.ListTo = {"friend@example.com"}; // as every caller fills it
        mail.TO_Address.clear();
        if (started == kSends)
            mail.KeepConnectionOpen = false; // the last one says QUIT
        mail.setAction(TMailAction::Send_Mail);
    };
    // The program's own loop, bounded by a timer.
    QEventLoop loop;
    events.afterDone = [&] {
        if (started < kSends && mail.LastError == Err_None)
            sendNext();
        else
            loop.quit();
    };
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    sendNext();
    loop.exec();
    ASSERT_TRUE(events.waitDone(kSends, 1000)) << events.done << " of " << kSends;
    ASSERT_TRUE(events.errors.empty()) << events.errors[0].text.constData();
    ASSERT_TRUE(server.waitForMessages(kSends));
    EXPECT_EQ(server.connectionCount(), 1);

    const QByteArray ids =
        python(QStringLiteral("import sys, email, email.policy\n"
                              "for f in sys.argv[1:]:\n"
                              "    m = email.message_from_bytes(open(f, 'rb').read(), "
                              "policy=email.policy.default)\n"
                              "    assert not m['Message-ID'].defects, (f, m['Message-ID'].defects)\n"
                              "    print(m['Message-ID'])\n"),
               messageFiles(server, kSends));
    const QByteArrayList lines = ids.trimmed().split('\n');
    ASSERT_EQ(lines.size(), kSends);
    static const QRegularExpression form(QStringLiteral("^<[A-Za-z0-9.]+@example\\.org>$"));
    QSet<QByteArray> unique;
    for (const QByteArray& id : lines) {
        EXPECT_TRUE(form.match(QString::fromLatin1(id)).hasMatch()) << id.toStdString();
        unique.insert(id);
    }
    EXPECT_EQ(unique.size(), kSends);
}

} // namespace
