// Phone-book entries through the window's send path: an entry with one of today's addresses (a
// carrier's current domain, a free mail address) goes out as a standard Internet message that a
// reader decodes, and an entry with a regional gateway's address in the classic bytes.
#include "GuiDriver.h"
#include "SendFixture.h"
#include "config/Settings.h"
#include "gui/PhoneBookDialog.h"
#include "support/RealSmtpServer.h"

#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>

#include <algorithm>

namespace
{

using namespace sendtest;

// One phone book entry and the format expected for its address. The entry's name and address have
// to match a line in the settings file that SetUp writes.
struct BookCase {
    const char* name;
    const char* entryName;
    const char* address;
    bool standard;
};
// GoogleTest finds this by its name and prints the case's name in failures, where it would
// otherwise print the bytes of the struct.
void PrintTo(const BookCase& c, std::ostream* os)
{
    *os << c.name;
}

// Japanese text that both formats can carry: as iso-2022-jp in the standard message and as
// Shift_JIS in the classic one.
const QString kBody = QStringLiteral("こんにちは、元気？");

class PhoneBookSend : public SendWindow, public ::testing::WithParamInterface<BookCase>
{
protected:
    void SetUp() override
    {
        // Written before the base class starts the window, because the phone book is read at
        // start-up. The pin 1234 stands with the regional entry alone and comes back in its
        // subject.
        home.write(
            QStringLiteral("Quillpod.Ini"),
            "[Configuration]\r\nMyAddress=" + kSender +
                "\r\nServer=127.0.0.1\r\n[Application]\r\nVer=" + config::kAppVersion +
                "\r\n[TEL]\r\nHow=3\r\n0=Docomo,someone@docomo.ne.jp,,\r\n1=Free,friend@gmail.com,,\r\n"
                "2=Regional,09011112222@jp-t.ne.jp,1234,J-PHONE\r\n");
        SendWindow::SetUp();
    }

    // Picks the entry named `name` in the phone book window, as the user does, and takes it.
    static void pickFromPhoneBook(const QString& name)
    {
        ModalWatchdog watchdog;
        // Registered before the click below, which opens the phone book as a modal window; the
        // steps run while that window is up.
        whenShown(phoneBookDialog(), [name] {
            QAbstractItemView* list = phoneBookDialog()->ListBox1;
            // Stays -1 when no line fits. The comma in the comparison makes the name match as a
            // whole, so "Free" would not pick an entry called "Freeman".
            int row = -1;
            for (int r = 0; r < list->model()->rowCount(); ++r)
                if (list->model()->index(r, 0).data().toString().startsWith(name + u','))
                    row = r;
            ASSERT_GE(row, 0) << name.toStdString();
            clickRow(list, row);
            QTest::mouseClick(phoneBookDialog()->BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(composeWindow()->SpeedButton1, Qt::LeftButton);
    }
};

// Splitting at the line feed leaves a carriage return on each line except the last, whose line end
// is cut off with the empty line. The `has` lambda adds that character before it compares.
QByteArrayList headerLinesOf(const QByteArray& content)
{
    return content.left(content.indexOf("\r\n\r\n")).split('\n');
}

TEST_P(PhoneBookSend, EntryGetsTheFormatOfItsAddress)
{
    const BookCase& c = GetParam();
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    pickFromPhoneBook(QString::fromLatin1(c.entryName));
    ASSERT_EQ(composeWindow()->destinationAddress(), QByteArray(c.address));
    composeWindow()->Memo1->setPlainText(kBody);
    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    ASSERT_TRUE(server.waitForMessages(1));
    const QByteArray content = server.messages().constFirst().content;
    const QByteArrayList headers = headerLinesOf(content);
    // The 4 skips the CR LF CR LF between headers and body.
    const QByteArray body = content.mid(content.indexOf("\r\n\r\n") + 4);
    const auto has = [&](const QByteArray& line) { return headers.contains(line + '\r'); };
    const auto starts = [&](const QByteArray& start) {
        return std::any_of(headers.cbegin(), headers.cend(),
                           [&](const QByteArray& h) { return h.startsWith(start); });
    };
    EXPECT_EQ(server.messages().constFirst().rcptTos, QByteArrayList{c.address});
    if (c.standard) {
        EXPECT_TRUE(has("To: " + QByteArray(c.address))) << content.toStdString();
        EXPECT_TRUE(starts("Date: "));
        EXPECT_TRUE(starts("Message-ID: <"));
        EXPECT_TRUE(has("Content-Type: text/plain; charset=\"iso-2022-jp\""));
        // What a reader decodes: exactly the text.
        QProcess reader;
        // Python's email package serves as an independent reader. A defect in the message trips
        // the assert and gives an exit code other than 0; otherwise the decoded text comes back in
        // UTF-8.
        reader.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import sys, email, email.policy\n"
                                                  "m = email.message_from_bytes(sys.stdin.buffer.read(), "
                                                  "policy=email.policy.default)\n"
                                                  "assert not m.defects, m.defects\n"
                                                  "sys.stdout.buffer.write(m.get_content().encode())\n")});
        reader.write(content);
        reader.closeWriteChannel();
        ASSERT_TRUE(reader.waitForFinished(60000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        // Trimmed because the mail ends in line breaks that the typed text does not have.
        EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), kBody);
    } else {
        // The classic form is told by its details: a semicolon after the address, two spaces after
        // the pin in the subject, and neither Date nor Message-ID.
        EXPECT_TRUE(has("To: " + QByteArray(c.address) + ';')) << content.toStdString();
        EXPECT_TRUE(has("Subject: #1234  "));
        EXPECT_FALSE(starts("Date: "));
        EXPECT_FALSE(starts("Message-ID: "));
        // The classic bytes: the body's Shift_JIS, unconverted.
        EXPECT_EQ(body, platform::toSjis(kBody) + "\r\n\r\n");
    }
}

// A further case also needs its entry in SetUp's [TEL] section, with How raised to cover it.
INSTANTIATE_TEST_SUITE_P(
    Entries, PhoneBookSend,
    ::testing::Values(BookCase{"CarrierDomainOfToday", "Docomo", "someone@docomo.ne.jp", true},
                      BookCase{"FreeMail", "Free", "friend@gmail.com", true},
                      BookCase{"RegionalGateway", "Regional", "09011112222@jp-t.ne.jp", false}),
    support::caseName);

} // namespace
