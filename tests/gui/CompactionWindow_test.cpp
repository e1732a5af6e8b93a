/*
 * Runs the compaction dialog alone, with no application behind it: the fixture hands it a getter
 * and a setter over a plain string, so a test sees exactly what the dialog reads and writes. Each
 * test sets the body and the switches, clicks a button while the dialog runs modally, and then
 * checks the result code, the body, the recorded message boxes and the number of writes. The
 * switches belong to one dialog object and stay as they were left between two openings within a
 * test.
 */
#include "GuiDriver.h"
#include "gui/CompactionDialog.h"
#include "support/DialogRecorder.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

const QString kNoOption = QStringLiteral("いずれかのオプションを指定してください。");
const QString kEmptyBody = QStringLiteral("文章が空なので実行できません。");

class CompactionWindowTest : public ::testing::Test
{
protected:
    // Counting the setter's calls tells a body left alone from one written back with the same
    // text, which comparing the string cannot do.
    CompactionWindowTest()
    {
        form.setBodyAccess([this] { return body; },
                           [this](const QString& b) {
                               body = b;
                               ++writes;
                           });
    }

    // The parameters follow the order in which the passes run, which is not the numeric order of
    // the check box names.
    void setSwitches(bool leading, bool trailing, bool inner, bool blankLines, bool join)
    {
        form.CheckBox3->setChecked(leading);
        form.CheckBox2->setChecked(trailing);
        form.CheckBox4->setChecked(inner);
        form.CheckBox7->setChecked(blankLines);
        form.CheckBox1->setChecked(join);
    }

    // Opens the window modally, clicks `button` and gives exec()'s result; a window that
    // stays open after the click is cancelled.
    int clickInModal(QPushButton* button, bool* stayedOpen = nullptr)
    {
        ModalWatchdog watchdog;
        // Must be set up before exec(), which blocks until the window closes; the lambda runs
        // inside that call.
        whenShown(&form, [&] {
            QTest::mouseClick(button, Qt::LeftButton);
            if (stayedOpen)
                *stayedOpen = form.isVisible();
            // A refused click leaves exec() running, so the window is rejected here. For that
            // reason a refusal reaches the caller as Rejected, and `stayedOpen` has to be read
            // before this point.
            if (form.isVisible())
                form.reject();
        });
        return form.exec();
    }

    DialogRecorder recorder;
    QString body;
    int writes = 0;
    // Declared last so that it is destroyed first, while the string and the counter its callbacks
    // use still exist.
    gui::CompactionDialog form;
};

TEST_F(CompactionWindowTest, SwitchesInOrderWithTheirDefaults)
{
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ダイエット"));
    const QCheckBox* boxes[] = {form.CheckBox3, form.CheckBox2, form.CheckBox4, form.CheckBox7,
                                form.CheckBox1};
    const char* captions[] = {"行前部の空白を削除", "行後部の空白を削除", "文中の空白を削除",
                              "空白の行を削除", "改行の削除"};
    const bool on[] = {false, true, false, true, false};
    int previousY = -1;
    form.show();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i]->text(), QString::fromUtf8(captions[i]));
        EXPECT_EQ(boxes[i]->isChecked(), on[i]);
        EXPECT_GT(boxes[i]->y(), previousY); // shown top to bottom in the order the passes run
        previousY = boxes[i]->y();
    }
    for (const QLabel* image : {form.Image1, form.Image2, form.Image3, form.Image4, form.Image5})
        EXPECT_FALSE(image->pixmap().isNull());
    EXPECT_TRUE(form.BitBtn1->isDefault());
}

TEST_F(CompactionWindowTest, OkRunsTheSwitchedPassesAndCloses)
{
    // With the default switches "one  " loses its trailing blanks and the line of three blanks
    // goes, while the CR LF after "three" stays.
    body = QStringLiteral("one  \r\n   \r\nthree\r\n");
    EXPECT_EQ(clickInModal(form.BitBtn1), QDialog::Accepted);
    EXPECT_EQ(body, QStringLiteral("one\r\nthree\r\n"));
    EXPECT_TRUE(recorder.boxes().isEmpty());

    setSwitches(true, true, true, true, true);
    // With all five switches on, the lines become "ab" and "cd" once their blanks are gone, and
    // joining gives "abcd".
    body = QStringLiteral(" a b \r\nc d");
    EXPECT_EQ(clickInModal(form.BitBtn1), QDialog::Accepted);
    EXPECT_EQ(body, QStringLiteral("abcd"));
    // The switches keep their state for the next opening.
    EXPECT_TRUE(form.options().JoinLines);
    EXPECT_TRUE(form.options().TrimLeading);
}

TEST_F(CompactionWindowTest, UnchangedBodyIsNotRewritten)
{
    // Nothing here matches the default switches, so OK still accepts but the setter is not called.
    body = QStringLiteral("clean\r\ntext");
    EXPECT_EQ(clickInModal(form.BitBtn1), QDialog::Accepted);
    EXPECT_EQ(writes, 0);
}

TEST_F(CompactionWindowTest, RefusalsKeepTheWindowOpenAndTheBodyAsItIs)
{
    // The second case breaks both rules at once and shows that the missing option is reported
    // before the empty body.
    struct {
        bool anySwitch;
        QString body;
        QString message;
    } cases[] = {
        {false, QStringLiteral("a  "), kNoOption},
        {false, {}, kNoOption}, // only the first message
        {true, {}, kEmptyBody},
    };
    for (const auto& c : cases) {
        recorder.clear();
        setSwitches(false, c.anySwitch, false, false, false);
        body = c.body;
        bool stayedOpen = false;
        EXPECT_EQ(clickInModal(form.BitBtn1, &stayedOpen), QDialog::Rejected);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(recorder.texts(), QStringList{c.message});
        EXPECT_TRUE(recorder.boxes().constFirst().beep);
        EXPECT_EQ(body, c.body);
    }
    EXPECT_EQ(writes, 0);
}

// Characters Shift_JIS lacks are compacted like any other: the passes take out only the blanks
// and line breaks they name, and every emoji, joiner, variation selector, Hangul syllable and
// full-width blank stays where it was.
TEST_F(CompactionWindowTest, EmojiAndEveryOtherCharacterPassThroughUnchanged)
{
    setSwitches(true, true, true, true, false);
    body = QStringLiteral(
        "  👍🏽 今日 は😀  \r\n \t \r\n\u3000👨‍👩‍👧 ❤️ 한 글\t\r\n🇯🇵");
    EXPECT_EQ(clickInModal(form.BitBtn1), QDialog::Accepted);
    // The line of blanks and a tab is gone, and so is the tab after the last Hangul syllable, but
    // the full-width blank that opens its line is not treated as a leading blank.
    EXPECT_EQ(body,
              QStringLiteral("👍🏽今日は😀\r\n\u3000👨‍👩‍👧❤️한글\r\n🇯🇵"));
    EXPECT_TRUE(recorder.boxes().isEmpty());
    // Four passes ran, yet the body is written back once.
    EXPECT_EQ(writes, 1);

    setSwitches(false, false, false, false, true);
    EXPECT_EQ(clickInModal(form.BitBtn1), QDialog::Accepted);
    EXPECT_EQ(body, QStringLiteral("👍🏽今日は😀\u3000👨‍👩‍👧❤️한글🇯🇵"));
}

TEST_F(CompactionWindowTest, CancelLeavesTheBody)
{
    // The default switches would shorten this text, so finding it equal afterwards proves that no
    // pass reached the body.
    body = QStringLiteral("a  \r\n\r\nb");
    EXPECT_EQ(clickInModal(form.BitBtn2), QDialog::Rejected);
    EXPECT_EQ(body, QStringLiteral("a  \r\n\r\nb"));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(recorder.boxes().isEmpty());
}

} // namespace
