// The outbox in the program: the settings' box, a failed send kept with its box, record and
// status as before, the status bar's count, the window "送信待ち" (rows, retry now, delete,
// the text), retries at start-up; and its picture.
#include "GuiDriver.h"
#include "SendFixture.h"

#include "config/Settings.h"
#include "delivery/Outbox.h"
#include "delivery/Retry.h"
#include "gui/OutboxWindow.h"
#include "support/Screenshot.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace sendtest;
using peer::Step;

namespace
{

// The status after a failure that kept its message. The two numbers are counted apart: here one
// error goes with one message, while the chain test below expects one error beside two messages.
const QString kOneErrorKeptOne = QStringLiteral("1個のエラー、1通を送信待ちに入れました");

// Single-byte letters, so a length in bytes is also a length in characters. The chain test's 800
// letters are cut into parts of 349, 349 and 102 letters, not counting the "[n/3]" mark before
// each.
QByteArray singles(int n)
{
    return QByteArray(n, 'a');
}

// Makes a new Outbox object on the home directory at each call instead of asking the application
// for its own. A test thus sees, adds and claims messages the way another process would.
delivery::Outbox homeOutbox()
{
    return delivery::Outbox(delivery::Outbox::homeDirectory());
}

// A message as quillpod-send --queue would have left it.
void enqueueElsewhere(const QByteArray& body, bool failed = false, const QByteArray& to = kDestination)
{
    delivery::Message m;
    m.to = to;
    m.pin = "1234";
    m.from = kSender;
    m.subject = "#1234";
    m.headers = delivery::mailHeaders("1.41", false);
    m.body = body;
    m.firstQueued = QDateTime::currentDateTimeUtc();
    m.lastAttempt = m.firstQueued;
    // Five minutes ahead, so the message is not due while a test runs. A test that sees it go out
    // has therefore shown that the due time was passed over.
    m.nextAttempt = m.firstQueued.addSecs(300);
    // The two kinds of message differ from here on: a waiting one has one attempt, code 12 and no
    // server reply, a given-up one three attempts, code 13 and the reply that the window later
    // shows in brackets.
    m.attempts = failed ? 3 : 1;
    m.lastCode = failed ? 13 : 12;
    m.lastReply = failed ? "550 5.1.1 no such user" : QByteArray();
    m.failed = failed;
    homeOutbox().enqueue({m}, m.firstQueued);
}

// Reads one column from top to bottom, one text per row. An empty list gives an empty result,
// which is why callers take a single cell with value(i): it yields an empty string where at(i)
// would fail an assertion.
QStringList column(QTreeWidget* list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

gui::OutboxWindow* outboxWindow()
{
    return runningApp()->outboxWindow();
}
// Asks the running application anew at each call. The start-up tests make their application in the
// test body, so there it is of use only after that line.
delivery::RetryDriver* retry()
{
    return runningApp()->retry();
}
// Turns the event loop until the driver reports no run, for at most 15 seconds. It is also true
// when a run has not begun yet, so the callers wait besides for something the run brings about,
// such as the scripted server reaching its end.
bool waitForRetries()
{
    return peer::pumpUntil([] { return !retry()->running(); }, 15000);
}

// The send window with its start-up retry already behind it. The runs a test sees afterwards are
// then not mixed up with the one the application starts by itself.
class OutboxInWindow : public SendWindow
{
protected:
    void SetUp() override
    {
        // Has to come first: the driver watched below is reached through the running application.
        // The spy is still in time, because the start-up run waits for the loop to turn and
        // nothing turns it before pumpUntil.
        SendWindow::SetUp();
        // The start-up run comes once the loop turns; let it pass (the outbox is empty yet).
        QSignalSpy ran(retry(), &delivery::RetryDriver::runFinished);
        // A fatal failure here keeps GoogleTest from running the test body, so no test goes on
        // while the start-up run may still be pending.
        ASSERT_TRUE(peer::pumpUntil([&] { return ran.count() >= 1; }));
    }
    // Changes the check box without pressing OK. The tests count on the next send following the
    // box as it stands, not the value in the settings file.
    static void keepFailedSends(bool on) { settingsDialog()->CheckBox1->setChecked(on); }
};

// Follows one message from a refused connection into the outbox and out again: one record and one
// box for the failure, then a second record and no further box for the retry.
TEST_F(OutboxInWindow, WithTheBoxOnARefusedSendKeepsItsBoxAndRecordAndIsKept)
{
    keepFailedSends(true);
    usePort(peer::refusedPort());
    setBody("hello\r\nsecond");
    pressSend();
    ASSERT_TRUE(waitForEnd());

    // As today: the box and the record.
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("Connection Rejected Error"));
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].result, "Result: Error!! Message=Connection Rejected Error");
    // Then kept, and the window says so.
    EXPECT_EQ(composeWindow()->status(), kOneErrorKeptOne);
    const QList<delivery::Outbox::Entry> kept = homeOutbox().list();
    ASSERT_EQ(kept.size(), 1);
    // The body is kept with its CR LF line ends as it was set. The line ends that close the mail
    // are not part of it; they appear only in what the server receives below.
    EXPECT_EQ(kept[0].message.body, "hello\r\nsecond");
    EXPECT_EQ(kept[0].message.to, kDestination);
    // The same button is looked at again after the delivery, when it has to be hidden because
    // nothing waits any more.
    QToolButton* count = composeWindow()->OutboxCount;
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), QStringLiteral("送信待ち: 1"));
    // The name a screen reader speaks has to change with the number, so it is compared with the
    // text and not with a fixed word.
    EXPECT_EQ(count->accessibleName(), count->text());

    // The server comes back: "今すぐ再送" in the window delivers it, once.
    peer::ScriptedPeer scripted(peer::smtpAccepting());
    // Set before the click on the retry button. The port in use until now refuses connections, and
    // a retry started on it would fail again.
    usePort(scripted.port());
    QTest::mouseClick(count, Qt::LeftButton); // the count opens the window
    ASSERT_TRUE(outboxWindow()->isVisible());
    ASSERT_EQ(outboxWindow()->ListView1->topLevelItemCount(), 1);
    // The test selects no row before this click and still expects the message to go, so the button
    // does not depend on a selection.
    QTest::mouseClick(outboxWindow()->Button1, Qt::LeftButton);
    ASSERT_TRUE(waitForRetries());
    // The end of the run and the end of the server's script are awaited separately, because the
    // received data is read from the server's side next.
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    ASSERT_EQ(scripted.data(0).size(), 1);
    // The kept body "hello\r\nsecond" is followed by two line ends on the wire. They are added
    // when the mail is built, and once only, although the message was sent from the outbox.
    EXPECT_TRUE(scripted.data(0)[0].endsWith("hello\r\nsecond\r\n\r\n"));
    EXPECT_EQ(homeOutbox().count(), 0);
    ASSERT_EQ(log().size(), 2);
    EXPECT_EQ(log()[1].result, "Result: Succeed");
    EXPECT_FALSE(count->isVisible());
    EXPECT_EQ(outboxWindow()->ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(outboxWindow()->Label1->text(), QStringLiteral("送信待ちのメッセージはありません"));
    EXPECT_EQ(dialogs.boxes().size(), 1) << "a retry shows no box";
}

// A standard message (emoji, to today's carrier address) whose connection drops after its data:
// kept, noted as perhaps delivered in its record and in 送信待ち, its text shown as written; the
// retry sends the same Message-ID.
TEST_F(OutboxInWindow, AStandardMessageLostAfterItsDataIsKeptNotedAndShownAsWritten)
{
    keepFailedSends(true);
    // The script takes the whole mail and then resets the connection where the reply to the data
    // would come. The client has sent everything but cannot know whether it was accepted, and that
    // makes the message "perhaps delivered" instead of plainly failed.
    peer::ScriptedPeer dropping(
        {peer::Step::reply("220 ready"), peer::Step::expect("HELO "), peer::Step::reply("250 hi"),
         peer::Step::expect("MAIL"), peer::Step::reply("250 ok"), peer::Step::expect("RCPT"),
         peer::Step::reply("250 ok"), peer::Step::expect("DATA"), peer::Step::reply("354 go"),
         peer::Step::expectData(), peer::Step::pause(100), peer::Step::reset()});
    usePort(dropping.port());
    // The kept message is expected to be marked standard further down, and the retry relies on
    // that form's Message-ID.
    composeWindow()->setDestinationAddress("friend@docomo.ne.jp");
    composeWindow()->Memo1->setPlainText(QStringLiteral("今日は😀\n二行目"));
    pressSend();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(dropping.data(0).size(), 1);
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].result.endsWith(delivery::kMaybeDeliveredSuffix)) << log()[0].result.toStdString();
    const QList<delivery::Outbox::Entry> kept = homeOutbox().list();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].message.standard);
    // The note in the list comes with this time being set. A message that failed before its data
    // went out has no such doubt to record.
    EXPECT_TRUE(kept[0].message.maybeDeliveredSince.isValid());

    composeWindow()->Q1->trigger();
    gui::OutboxWindow* w = outboxWindow();
    ASSERT_EQ(w->ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(column(w->ListView1, 0).value(0), QStringLiteral("friend@docomo.ne.jp"));
    // The list shows the first line of the text alone; the second appears in the text view below.
    EXPECT_EQ(column(w->ListView1, 1).value(0), QStringLiteral("今日は😀"));
    EXPECT_TRUE(
        column(w->ListView1, 3).value(0).contains(QStringLiteral("すでに一度届いている可能性があります")))
        << column(w->ListView1, 3).value(0).toStdString();
    w->ListView1->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    // Compared at the end, because lines about the addresses stand before the text with an empty
    // line between. The emoji has to come through unchanged although Shift_JIS has no code for it.
    EXPECT_TRUE(w->Memo1->toPlainText().endsWith(QStringLiteral("\n\n今日は😀\n二行目")))
        << w->Memo1->toPlainText().toStdString();

    peer::ScriptedPeer scripted(peer::smtpAccepting());
    usePort(scripted.port());
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    ASSERT_TRUE(waitForRetries());
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    ASSERT_EQ(scripted.data(0).size(), 1);
    // Returns the whole "Message-ID: " line. Splitting at the line feed leaves a carriage return
    // at the end, which trimmed() takes off; without such a line the result is empty.
    auto messageId = [](const QByteArray& data) {
        for (const QByteArray& line : data.split('\n'))
            if (line.startsWith("Message-ID: "))
                return line.trimmed();
        return QByteArray();
    };
    // Checked ahead of the comparison, since two mails that both lack the line would give two
    // empty results and pass as equal.
    EXPECT_FALSE(messageId(dropping.data(0)[0]).isEmpty());
    // The first copy may have arrived. With an unchanged Message-ID the receiving side has the
    // means to recognise the second as the same mail.
    EXPECT_EQ(messageId(scripted.data(0)[0]), messageId(dropping.data(0)[0]));
    EXPECT_EQ(homeOutbox().count(), 0);
}

// The counterpart to the refused send above: the same failure, but the status ends after the error
// count and no message is kept.
TEST_F(OutboxInWindow, WithTheBoxOffAFailedSendIsOnlyCountedAndLogged)
{
    keepFailedSends(false);
    usePort(peer::refusedPort());
    setBody("hello");
    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー"));
    EXPECT_EQ(log().size(), 1);
    // Not even the directory may appear. Code that runs with the box off must therefore not create
    // it merely to look whether something waits.
    EXPECT_FALSE(QFileInfo::exists(delivery::Outbox::homeDirectory()));
    EXPECT_FALSE(composeWindow()->OutboxCount->isVisible());
    // With the box off no outbox keeper listens to the component's information reports.
    EXPECT_FALSE(composeWindow()->SendMail1->OnMailInfo);
}

// The 800 letters make three parts. Part 1 is delivered, part 2 is refused for now, and part 3 is
// then held back without being tried, so one error leaves two messages in the outbox.
TEST_F(OutboxInWindow, AChainCutAtPartTwoIsKeptWholeAndGoesOutInOrder)
{
    keepFailedSends(true);
    // Part 1 accepted on the kept connection; part 2 refused for now.
    peer::ScriptedPeer first(acceptKeepingOpen() + peer::Script{Step::expect("MAIL FROM:<"),
                                                                Step::reply("451 4.3.0 queue full"),
                                                                Step::expect()});
    usePort(first.port());
    setBody(singles(800));
    // The answer to the box and the one to the preview below are prepared before the send button
    // is pressed, because both are needed while the send is under way.
    dialogs.answerNext(gui::Answer::Yes);
    PreviewAnswer preview(true);
    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("1個のエラー、2通を送信待ちに入れました"));
    EXPECT_EQ(first.connections(), 1) << "part 3 must not go before part 2";
    // One record for part 1 and one for part 2. Part 3 was not tried and so has none.
    ASSERT_EQ(log().size(), 2);

    // The window shows both, part 2 with its error, part 3 not tried yet.
    composeWindow()->Q1->trigger();
    gui::OutboxWindow* w = outboxWindow();
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(column(w->ListView1, 0),
              (QStringList{QString::fromLatin1(kDestination), QString::fromLatin1(kDestination)}));
    // Part 1 is missing because it was delivered. The rest adds up: 800 letters less 349 and 102
    // leaves 349 for part 1.
    EXPECT_EQ(column(w->ListView1, 1), (QStringList{QStringLiteral("[2/3]") + QString(349, u'a'),
                                                    QStringLiteral("[3/3]") + QString(102, u'a')}));
    // The number of attempts: one for the refused part, none for the part held back behind it.
    EXPECT_EQ(column(w->ListView1, 2), (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
    // A failed attempt shows the program's own message with the server's reply in full-width
    // brackets, without the "451" being cut off. A message not tried yet shows a dash.
    EXPECT_EQ(
        column(w->ListView1, 3),
        (QStringList{
            QStringLiteral("メールサーバーが応答しません。設定を確認して下さい。（451 4.3.0 queue full）"),
            QStringLiteral("-")}));
    // The time of the next attempt depends on the clock, so the test checks that the cell reads as
    // a time in this form and not which time it is.
    const QString next = column(w->ListView1, 4).value(0);
    EXPECT_TRUE(QDateTime::fromString(next, QStringLiteral("yyyy/MM/dd H:mm:ss")).isValid())
        << next.toStdString();

    peer::ScriptedPeer back(peer::smtpAccepting());
    // A second script, because each retried message is expected on a connection of its own; the
    // send above went over one connection kept open between its parts.
    back.addConnection(peer::smtpAccepting());
    usePort(back.port());
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    ASSERT_TRUE(waitForRetries());
    ASSERT_TRUE(peer::pumpUntil([&] { return back.finished(); }));
    // The index counts connections in the order they came, so part 2 on connection 0 and part 3 on
    // connection 1 prove the order as well as the content.
    EXPECT_TRUE(back.data(0).value(0).contains("\r\n\r\n[2/3]"));
    EXPECT_TRUE(back.data(1).value(0).contains("\r\n\r\n[3/3]"));
    EXPECT_EQ(homeOutbox().count(), 0);
    // Two records from the send and two from the retries.
    EXPECT_EQ(log().size(), 4);
}

// Uses one waiting and one given-up message, because the two differ in the list's last columns and
// in how the label counts them.
TEST_F(OutboxInWindow, TheWindowShowsATextDeletesAfterAskingAndNamesEverything)
{
    enqueueElsewhere("first line\r\nsecond line");
    enqueueElsewhere("given up", true);
    composeWindow()->Q1->trigger();
    gui::OutboxWindow* w = outboxWindow();
    ASSERT_EQ(w->ListView1->topLevelItemCount(), 2);
    EXPECT_EQ(column(w->ListView1, 1),
              (QStringList{QStringLiteral("first line"), QStringLiteral("given up")}));
    // A given-up message has no next attempt, so this column tells the user so in place of a time.
    EXPECT_EQ(column(w->ListView1, 4).value(1), QStringLiteral("送信できませんでした"));
    EXPECT_EQ(
        column(w->ListView1, 3).value(1),
        QStringLiteral("メールサーバーが応答しません。設定を確認して下さい。（550 5.1.1 no such user）"));
    // The given-up message is part of the total: two in all, one of them given up.
    EXPECT_EQ(w->Label1->text(), QStringLiteral("2通が送信待ち（うち1通は送信できませんでした）"));
    EXPECT_FALSE(w->Button2->isEnabled()) << "nothing selected";

    // Every control a user reads or operates has a name.
    for (QWidget* c : std::initializer_list<QWidget*>{w->ListView1, w->Button1, w->Button2, w->Button3,
                                                      w->Memo1, w->Label1})
        EXPECT_FALSE(c->accessibleName().isEmpty()) << c->objectName().toStdString();
    // The label's text changes with the outbox, so its name has to follow it; a fixed name would
    // keep the count from a screen reader.
    EXPECT_EQ(w->Label1->accessibleName(), w->Label1->text());

    // The text, by button and by double click.
    w->ListView1->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    // The stored body has CR LF line ends, while toPlainText() gives a single line feed, hence the
    // plain "\n" in the expected text.
    EXPECT_EQ(w->Memo1->toPlainText(), QStringLiteral("To : ") + QString::fromLatin1(kDestination) +
                                           QStringLiteral("\nPIN: #1234\nFrom: ") +
                                           QString::fromLatin1(kSender) +
                                           QStringLiteral("\n\nfirst line\nsecond line"));
    // Emptied so that the text found after the double click cannot be left over from the button.
    w->Memo1->clear();
    // The rectangle is in the viewport's coordinates, so the clicks below go to the viewport and
    // not to the list widget around it.
    const QRect row = w->ListView1->visualItemRect(w->ListView1->topLevelItem(1));
    QTest::mouseClick(w->ListView1->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(w->ListView1->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_TRUE(w->Memo1->toPlainText().endsWith(QStringLiteral("\n\ngiven up")));

    // Delete asks first; No keeps it.
    w->ListView1->clearSelection();
    w->ListView1->topLevelItem(0)->setSelected(true);
    // Forgets earlier boxes, so that box 0 below is the question this click brings up.
    dialogs.clear();
    dialogs.answerNext(gui::Answer::No);
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes()[0].caption, QStringLiteral("確認"));
    EXPECT_EQ(homeOutbox().count(), 2);

    // A message another process is sending is not deleted under it.
    const QString heldId = w->selectedIds().value(0);
    // Without an id the claim below would not stand for the selected message, and the check would
    // prove nothing.
    ASSERT_FALSE(heldId.isEmpty());
    {
        // The claim lasts until the block ends. Closing the block lets the message go, and that is
        // what allows the same deletion to succeed afterwards.
        std::unique_ptr<delivery::Claim> held = homeOutbox().claim(heldId);
        ASSERT_TRUE(held);
        dialogs.answerNext(gui::Answer::Yes);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        // The user said Yes, yet the count stays at two because the message is held. The label
        // then gives the reason, so the refusal does not go unnoticed.
        EXPECT_EQ(homeOutbox().count(), 2);
        EXPECT_EQ(w->Label1->text(), QStringLiteral("1通は送信中のため削除できませんでした"));
    }
    w->ListView1->topLevelItem(0)->setSelected(true);
    dialogs.answerNext(gui::Answer::Yes);
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    EXPECT_EQ(homeOutbox().count(), 1);
    EXPECT_EQ(column(w->ListView1, 1), QStringList{QStringLiteral("given up")});
    // The text view is emptied too, so it cannot go on showing a message that was deleted.
    EXPECT_TRUE(w->Memo1->toPlainText().isEmpty());
}

// A large outbox is read off the window's thread; a new look touches only the rows that
// changed (the others keep their items, the selection with them), and a message a retry
// delivers leaves its row while the run goes, without a new look.
TEST_F(OutboxInWindow, ALargeOutboxIsReadAsideAndOnlyChangedRowsAreTouched)
{
    // The numbers are padded to three digits, "message 007" for example, which gives the hundred
    // bodies one length and a different text in each row.
    for (int i = 0; i < 100; ++i)
        enqueueElsewhere("message " + QByteArray::number(i).rightJustified(3, '0'));
    const auto ids = [] {
        QStringList out;
        for (const delivery::Outbox::Entry& e : homeOutbox().list())
            out << e.id;
        return out;
    };
    // Column 0 carries the message's id under Qt::UserRole. Rows are compared by it, since two
    // messages may show the same texts.
    const auto shownIds = [](QTreeWidget* list) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->data(0, Qt::UserRole).toString();
        return out;
    };
    composeWindow()->Q1->trigger();
    gui::OutboxWindow* w = outboxWindow();
    // Opening the window only starts the reading here. The rows come later, so the test waits for
    // the full hundred before it looks at them.
    ASSERT_TRUE(peer::pumpUntil([&] { return w->ListView1->topLevelItemCount() == 100; }));
    EXPECT_EQ(shownIds(w->ListView1), ids());
    EXPECT_EQ(w->Label1->text(), QStringLiteral("100通が送信待ち"));

    // Another process delivers one and queues one; the selected row stays the same item.
    QTreeWidgetItem* chosen = w->ListView1->topLevelItem(40);
    const QString chosenId = chosen->data(0, Qt::UserRole).toString();
    chosen->setSelected(true);
    // Row 5 lies above the chosen row 40, so its removal has to move the chosen row to 39 without
    // replacing its item.
    const QString goneId = w->ListView1->topLevelItem(5)->data(0, Qt::UserRole).toString();
    ASSERT_EQ(homeOutbox().remove(goneId), delivery::Outbox::ClaimResult::Claimed);
    enqueueElsewhere("queued later");
    // Starts the new look and returns before its result is in, hence the wait for the newly queued
    // text.
    w->refresh();
    ASSERT_TRUE(
        peer::pumpUntil([&] { return column(w->ListView1, 1).contains(QStringLiteral("queued later")); }));
    EXPECT_EQ(shownIds(w->ListView1), ids());
    EXPECT_FALSE(shownIds(w->ListView1).contains(goneId));
    EXPECT_EQ(w->ListView1->topLevelItem(39), chosen) << "a row that did not change keeps its item";
    EXPECT_EQ(w->selectedIds(), QStringList{chosenId});

    // A retry delivers the first and then waits on the second: the first row goes while the
    // run still goes (no look at the files is taken meanwhile).
    peer::ScriptedPeer scripted(peer::smtpAccepting());
    // The second server greets and then says nothing more. This holds the run open, so the first
    // row can be seen to go while the driver is still running.
    scripted.addConnection({Step::reply("220 ready"), Step::hang()});
    usePort(scripted.port());
    const QString firstId = ids().first();
    const QString secondId = ids().value(1);
    // Just these two ids are tried; the other messages stay untouched and their count can be
    // checked at the end.
    retry()->retryNow({firstId, secondId});
    // The second connection shows that the first message is finished with and the run has moved on
    // to the next.
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.connections() == 2; }));
    ASSERT_TRUE(peer::pumpUntil([&] { return !shownIds(w->ListView1).contains(firstId); }));
    EXPECT_TRUE(retry()->running());
    EXPECT_EQ(w->Label1->text(), QStringLiteral("再送中..."));
    EXPECT_TRUE(shownIds(w->ListView1).contains(secondId));
    // Ends the run that hangs on the silent server. The second message is not delivered and has to
    // stay in the list.
    retry()->stop();
    ASSERT_TRUE(waitForRetries());
    ASSERT_TRUE(peer::pumpUntil([&] { return shownIds(w->ListView1) == ids(); }));
    // 100 at first, less one removed, plus one queued, less one delivered: 99.
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 99);
    EXPECT_EQ(w->Label1->text(), QStringLiteral("99通が送信待ち"));
    EXPECT_EQ(w->selectedIds(), QStringList{chosenId});
}

TEST_F(OutboxInWindow, TheCountFollowsMessagesAnotherProcessQueues)
{
    QToolButton* count = composeWindow()->OutboxCount;
    EXPECT_FALSE(count->isVisible());
    enqueueElsewhere("from the command line");
    enqueueElsewhere("another");
    // Nothing in the test tells the window about the new messages; it has to notice them by
    // itself, and six seconds are allowed for that. Both were queued before the loop turned, so
    // the first count shown is already 2.
    ASSERT_TRUE(peer::pumpUntil([&] { return count->isVisible(); }, 6000));
    EXPECT_EQ(count->text(), QStringLiteral("送信待ち: 2"));
}

// At start-up every waiting message is tried, due or not, without blocking the window.
class OutboxAtStartUp : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the application goes first, while the recorder and
    // the temporary home it works with still exist.
    TempHome home;
    DialogRecorder dialogs;
    // Made in the test body and not in SetUp, so that the settings and the waiting messages are in
    // place before the application starts.
    std::unique_ptr<gui::Application> app;
};

TEST_F(OutboxAtStartUp, WaitingMessagesAreTriedOnceTheLoopRuns)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nQueue=1\r\n[Application]\r\nVer=1.41\r\n");
    enqueueElsewhere("waiting since yesterday");
    enqueueElsewhere("given up long ago", true);
    peer::ScriptedPeer scripted(peer::smtpAccepting());
    app = std::make_unique<gui::Application>(QStringList{});
    EXPECT_TRUE(settingsDialog()->CheckBox1->isChecked());
    composeWindow()->SendMail1->SMTP_Port = scripted.port(); // before the loop first turns
    // isHidden() looks at the button's own state. isVisible() would also ask whether the window
    // around it is shown, which is not the question here.
    EXPECT_FALSE(composeWindow()->OutboxCount->isHidden());
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    ASSERT_TRUE(waitForRetries());
    EXPECT_TRUE(scripted.data(0).value(0).endsWith("waiting since yesterday\r\n\r\n"));
    EXPECT_EQ(scripted.connections(), 1) << "a given-up message waits for the user";
    // The message left over is the one marked as failed; the automatic run passes it by.
    EXPECT_EQ(homeOutbox().count(), 1);
    EXPECT_EQ(composeWindow()->OutboxCount->text(), QStringLiteral("送信待ち: 1"));
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    // The next automatic look is planned.
    EXPECT_TRUE(retry()->plannedWake().isValid());
}

// No send of the start-up retry begins under a modal box: it waits for the box to close.
TEST_F(OutboxAtStartUp, TheRetryWaitsWhileAModalBoxIsUp)
{
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nQueue=1\r\n[Application]\r\nVer=1.41\r\n");
    enqueueElsewhere("after the box");
    peer::ScriptedPeer scripted(peer::smtpAccepting());
    app = std::make_unique<gui::Application>(QStringList{});
    composeWindow()->SendMail1->SMTP_Port = scripted.port();
    QDialog box(composeWindow());
    box.setModal(true);
    box.show(); // up before the loop first turns
    // Long enough for the loop to turn many times, so a run that did not heed the box would have
    // connected by now.
    peer::pumpFor(700);
    EXPECT_EQ(scripted.connections(), 0);
    EXPECT_FALSE(retry()->running());
    box.close();
    ASSERT_TRUE(peer::pumpUntil([&] { return scripted.finished(); }));
    EXPECT_TRUE(scripted.data(0).value(0).endsWith("after the box\r\n\r\n"));
}

// Goes from no Queue key to a stored one and back. Pressing OK without a change may not touch the
// file, not even to write down the default.
TEST(OutboxSetting, TheBoxIsStoredOnlyWhenItChanges)
{
    TempHome home;
    DialogRecorder dialogs;
    const QByteArray ini = "[Configuration]\r\nMyAddress=a@b\r\nServer=s\r\n[Application]\r\nVer=1.41\r\n";
    home.write(QStringLiteral("Quillpod.Ini"), ini);
    {
        // The first application lives in a block of its own, so it is gone before the second one
        // starts and reads the file.
        gui::Application app(QStringList{});
        EXPECT_FALSE(settingsDialog()->CheckBox1->isChecked());
        EXPECT_EQ(settingsDialog()->CheckBox1->accessibleName(),
                  QStringLiteral("送信できなかったメッセージを送信待ちに入れる"));
        // OK with the box off: the file is what it was.
        QTest::mouseClick(settingsDialog()->BitBtn1, Qt::LeftButton);
        EXPECT_EQ(home.read(QStringLiteral("Quillpod.Ini")), ini);
        settingsDialog()->CheckBox1->setChecked(true);
        QTest::mouseClick(settingsDialog()->BitBtn1, Qt::LeftButton);
        // The new key joins the end of [Configuration], ahead of the next section, and the
        // remaining lines keep their bytes and order.
        EXPECT_EQ(
            home.read(QStringLiteral("Quillpod.Ini")),
            QByteArray(
                "[Configuration]\r\nMyAddress=a@b\r\nServer=s\r\nQueue=1\r\n[Application]\r\nVer=1.41\r\n"));
    }
    EXPECT_TRUE(config::readQueue());
    // A new application, so the checked box can come from the file alone.
    gui::Application again(QStringList{});
    EXPECT_TRUE(settingsDialog()->CheckBox1->isChecked());
    settingsDialog()->CheckBox1->setChecked(false);
    QTest::mouseClick(settingsDialog()->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(config::readQueue());
}

TEST(Screenshots, OutboxWindow)
{
    // Asked before anything is set up; an ordinary test run without the directory is reported as
    // skipped and not as passed.
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to take the pictures";
    TempHome home;
    DialogRecorder dialogs;
    home.write(QStringLiteral("Quillpod.Ini"),
               "[Configuration]\r\nMyAddress=" + kSender +
                   "\r\nServer=127.0.0.1\r\nQueue=1\r\n[Application]\r\nVer=1.41\r\n");
    enqueueElsewhere(platform::toSjis(QStringLiteral("[2/3]明日の集合は駅前に10時です。")));
    enqueueElsewhere(platform::toSjis(QStringLiteral("[3/3]遅れる時は連絡してください。")));
    enqueueElsewhere(platform::toSjis(QStringLiteral("了解しました")), true, "hanako@sky.tu-ka.ne.jp");
    {
        delivery::Outbox box = homeOutbox();
        // Built by hand because enqueueElsewhere makes classic messages only. This one has a UTF-8
        // body, a Message-ID and a time since which it may have been delivered, so the picture
        // shows that note as well.
        delivery::Message m;
        m.to = "friend@docomo.ne.jp";
        m.from = kSender;
        m.body = QStringLiteral("今日は😀 また明日").toUtf8();
        m.standard = true;
        m.messageId = "<a.1@example.org>";
        m.firstQueued = QDateTime::currentDateTimeUtc();
        m.nextAttempt = m.firstQueued.addSecs(60);
        m.maybeDeliveredSince = m.firstQueued.addSecs(-5);
        m.attempts = 1;
        m.lastCode = 7;
        box.enqueue({m}, m.firstQueued);
    }
    gui::Application app(QStringList{});
    // No retry may change the rows while the pictures are taken: no server until then.
    app.retry()->setAutomatic(false);
    settingsDialog()->Edit2->clear();
    composeWindow()->setDestinationAddress(kDestination);
    composeWindow()->setBody(platform::toSjis(QStringLiteral("明日の集合は駅前に10時です。")));
    // Brings the count up to date at once, so the picture does not depend on when the window would
    // next look by itself.
    composeWindow()->refreshOutboxCount();
    EXPECT_FALSE(screenshot::save(composeWindow(), QStringLiteral("compose-outbox-count")).isEmpty());
    composeWindow()->Q1->trigger();
    gui::OutboxWindow* w = outboxWindow();
    // Row 2 is the third message queued, the given-up one, and its text fills the lower part of
    // the picture.
    w->ListView1->topLevelItem(2)->setSelected(true);
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    EXPECT_FALSE(screenshot::save(w, QStringLiteral("outbox-window")).isEmpty());
    // The server field was emptied for the earlier pictures; the picture of the settings is to
    // show it filled.
    settingsDialog()->Edit2->setText(QStringLiteral("127.0.0.1"));
    settingsDialog()->show();
    EXPECT_FALSE(screenshot::save(settingsDialog(), QStringLiteral("settings-queue")).isEmpty());
    settingsDialog()->hide();
}

} // namespace
