// The split preview as the Send command shows it: which part buttons are enabled, what
// the memos show, and what the window keeps between showings.
#include "SendFixture.h"

#include "support/RealSmtpServer.h"
#include "support/Screenshot.h"
#include "text/SplitText.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>

using namespace sendtest;

namespace
{

QByteArray singles(int n)
{
    return QByteArray(n, 'a');
}

// A copy of the preview's state, taken while the preview is up, so that the checks can run after
// it has closed.
struct Seen {
    std::vector<bool> enabled; // buttons 1..9
    QString source;
    QString partView;
    // No real page has this index. If the inspection never ran, a check for page 0 would fail and
    // not pass by accident.
    int tab = -1;
    bool wrapChecked = false;
    bool memosWrap = false;
};

Seen look(gui::SplitPreviewDialog* f)
{
    Seen s;
    for (QPushButton* b : f->PartButtons)
        s.enabled.push_back(b->isEnabled());
    s.source = f->Memo1->toPlainText();
    s.partView = f->Memo2->toPlainText();
    s.tab = f->PageControl1->currentIndex();
    s.wrapChecked = f->CheckBox1->isChecked();
    // True only if both memos wrap, so one that missed the change shows up when wrapping is
    // expected.
    s.memosWrap = f->Memo1->lineWrapMode() == QPlainTextEdit::WidgetWidth &&
                  f->Memo2->lineWrapMode() == QPlainTextEdit::WidgetWidth;
    return s;
}

// Builds the expected button states: firstEnabled(2) is two times true, then seven times false. n
// must lie between 0 and 9, because the vector has nine entries and the loop does not check.
std::vector<bool> firstEnabled(int n)
{
    std::vector<bool> v(9, false);
    for (int k = 0; k < n; ++k)
        v[size_t(k)] = true;
    return v;
}

class Preview : public SendWindow
{
protected:
    // Send with an over-budget body, answer Yes, and let `inspect` act in the preview,
    // which is then cancelled.
    void preview(const QByteArray& body, const std::function<void(gui::SplitPreviewDialog*)>& inspect)
    {
        usePort(peer::refusedPort());
        setBody(body);
        ASSERT_TRUE(composeWindow()->overBudget());
        dialogs.answerNext(gui::Answer::Yes);
        PreviewAnswer answer(false, inspect);
        pressSend();
        EXPECT_EQ(answer.shown(), 1);
        EXPECT_FALSE(sendRunning()) << "Cancel in the preview sends nothing";
    }
};

TEST_F(Preview, ButtonsFollowThePartsAndTheWindowKeepsItsChoices)
{
    Seen first;
    QString afterButton2;
    QString afterClear;
    // 1500 letters make five parts: four of 349 come to 1396, and the last takes the other 104.
    preview(singles(1500), [&](gui::SplitPreviewDialog* f) {
        first = look(f);
        f->PartButtons[1]->click(); // "2"
        afterButton2 = f->Memo2->toPlainText();
        f->Button11->click();
        afterClear = f->Memo2->toPlainText();
        f->CheckBox1->click(); // wrap off
        f->PageControl1->setCurrentIndex(0);
        EXPECT_EQ(f->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
        f->PartButtons[0]->click(); // leaves text in the part view for the next showing
    });
    EXPECT_EQ(first.enabled, firstEnabled(5));
    EXPECT_EQ(first.tab, 1) << "Result is selected the first time";
    EXPECT_TRUE(first.wrapChecked);
    EXPECT_TRUE(first.memosWrap);
    EXPECT_EQ(first.source, QString::fromLatin1(singles(1500)));
    EXPECT_TRUE(first.partView.isEmpty());
    EXPECT_EQ(afterButton2, QStringLiteral("[2/5]") + QString::fromLatin1(singles(349)));
    EXPECT_TRUE(afterClear.isEmpty());
    // Part 5 is still filled after the cancel. This also prepares the next step, where a shorter
    // body must not leave old parts behind.
    EXPECT_FALSE(composeWindow()->sendState().Parts[5].isEmpty())
        << "cancelled parts stay until the next split";

    Seen second;
    // 699 is one byte more than two times 349 and must still give two parts. With fewer parts than
    // before, the buttons from 3 on have to be disabled again.
    preview(singles(699), [&](gui::SplitPreviewDialog* f) { second = look(f); });
    EXPECT_EQ(second.enabled, firstEnabled(2));
    EXPECT_EQ(second.tab, 0) << "the tab chosen last time stays";
    EXPECT_FALSE(second.wrapChecked);
    EXPECT_FALSE(second.memosWrap);
    // The first showing ended with part 1 in this view, so it must have been emptied in between.
    // The tab and the wrap choice, by contrast, are kept.
    EXPECT_TRUE(second.partView.isEmpty());
    EXPECT_TRUE(composeWindow()->sendState().Parts[3].isEmpty());

    Seen third;
    // Going from two parts back to five shows that buttons disabled by the shorter split are
    // enabled again.
    preview(singles(1500), [&](gui::SplitPreviewDialog* f) { third = look(f); });
    EXPECT_EQ(third.enabled, firstEnabled(5));
}

TEST_F(Preview, WindowHasNoCloseBoxAndShowsTheBodyWithItsLineBreaks)
{
    // The first line is six bytes in Shift_JIS plus its line break, so the body has 808 bytes and
    // still makes three parts.
    const QByteArray body = platform::toSjis(QStringLiteral("一行目\r\n")) + singles(800);
    QString source;
    QString part1;
    Qt::WindowFlags flags;
    preview(body, [&](gui::SplitPreviewDialog* f) {
        source = f->Memo1->toPlainText();
        f->PartButtons[0]->click();
        part1 = f->Memo2->toPlainText();
        flags = f->windowFlags();
        EXPECT_TRUE(f->isModal());
    });
    EXPECT_EQ(splitPreviewDialog()->windowTitle(), QStringLiteral("分割テキスト確認"));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    // QPlainTextEdit gives line breaks back as a single line feed, so the CR of the body is not
    // expected here.
    EXPECT_EQ(source, QStringLiteral("一行目\n") + QString::fromLatin1(singles(800)));
    EXPECT_TRUE(part1.startsWith(QStringLiteral("[1/3]一行目\naaa"))) << part1.toStdString();
}

// Pictures of the preview with a three-part body and of the compose window after the send.
TEST_F(Preview, Screenshots)
{
    if (!screenshot::enabled())
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to save screenshots";
    RealSmtpServer server;
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.errorText());
    usePort(server.port());
    QString body;
    for (int i = 1; i <= 9; ++i)
        body += QStringLiteral("%1. 今日は晴れ、明日は雨らしい。駅前の喫茶店で10時に会いましょう。\n").arg(i);
    composeWindow()->Edit3->setText(QStringLiteral("1234"));
    composeWindow()->setBody(platform::toSjis(body));
    // Makes sure that the sample text splits into exactly three parts, since the wait for three
    // messages below relies on it.
    ASSERT_EQ(text::SplitText(composeWindow()->body(), kSender.size(), text::SplitKind::SkyWalker).size(), 3);
    ASSERT_TRUE(composeWindow()->overBudget());
    dialogs.answerNext(gui::Answer::Yes);
    QString saved;
    // Unlike the other previews here, this one is accepted, so the chain really goes out. The
    // picture has to be taken inside the callback, while the preview is still on screen.
    PreviewAnswer answer(true, [&](gui::SplitPreviewDialog* f) {
        f->PartButtons[1]->click();
        saved = screenshot::save(f, QStringLiteral("split-preview"));
    });
    pressSend();
    ASSERT_TRUE(waitForEnd());
    EXPECT_FALSE(saved.isEmpty());
    EXPECT_EQ(composeWindow()->status(), QStringLiteral("送信完了"));
    EXPECT_TRUE(server.waitForMessages(3));
    // Taken after waitForEnd, so that the picture shows the closing status and not a send in
    // progress.
    EXPECT_FALSE(screenshot::save(composeWindow(), QStringLiteral("compose-after-send")).isEmpty());
}

} // namespace
