/*
 * Checks the about window through its own child widgets: the version text, the two links, the
 * closing button and the layout. Each test gets a new dialog that has not been shown yet, and
 * since the version label is filled on showing, tests call show() before relying on it. Link
 * presses go to a replaced opener that collects the addresses in a list, so no outside program
 * starts. That opener is shared by all link labels and must be taken back after each test.
 */
#include "config/Settings.h"
#include "gui/AboutDialog.h"

#include "QuillpodConfig.h"
#include "gui/URLLabel.h"
#include "support/DialogRecorder.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The about window on its own; the version it shows is the program's.
class AboutWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        about = std::make_unique<gui::AboutDialog>();
        // The hook is static and captures this fixture, so it must not outlive the test.
        gui::TURLLabel::setUrlOpener([this](const QUrl& url) { opened.append(url.toString()); });
    }
    void TearDown() override
    {
        gui::TURLLabel::setUrlOpener(nullptr);
        // Destroys the dialog while opened still exists. Left to the member order, opened would go
        // first, because it is declared after about.
        about.reset();
    }

    TempHome home;
    DialogRecorder dialogs;
    std::unique_ptr<gui::AboutDialog> about;
    QStringList opened;
};

TEST_F(AboutWindow, ShowsTheVersionOnEveryShowing)
{
    // Before the first showing the label still carries its placeholder, which proves that the
    // number is filled in by show().
    EXPECT_EQ(about->Label3->text(), QStringLiteral("Version X.XX"));
    about->show();
    EXPECT_EQ(about->Label3->text(), QStringLiteral("Version ") + QString::fromLatin1(config::kAppVersion));
    EXPECT_EQ(about->Label3->accessibleName(),
              QStringLiteral("Version ") + QString::fromLatin1(config::kAppVersion));
    // Hiding matters: show() on a window that is already visible would not count as a new showing,
    // and the label would keep the old version.
    about->hide();

    about->setVersionSource([] { return QByteArrayLiteral("1.42"); });
    about->show();
    EXPECT_EQ(about->Label3->text(), QStringLiteral("Version 1.42"));
}

TEST_F(AboutWindow, LinksOpenTheAuthorsAddressesOnPress)
{
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
    EXPECT_EQ(about->URLLabel1->text(), QString::fromUtf8(qpconfig::kHomePage));
    EXPECT_EQ(about->URLLabel2->text(),
              QStringLiteral("mailto:") + QString::fromUtf8(qpconfig::kMailAddress));
    for (gui::TURLLabel* link : {about->URLLabel1, about->URLLabel2}) {
        EXPECT_FALSE(link->HotTrack());
        EXPECT_EQ(link->PushedColor(), QColor(128, 0, 128));
        EXPECT_TRUE(link->font().underline());
        QTest::mouseMove(link, link->rect().center());
        QTest::mousePress(link, Qt::LeftButton, {}, link->rect().center());
        // Read between press and release, while the button is down. The link has a pushed colour,
        // but with hot tracking off the text must stay blue.
        EXPECT_EQ(link->fontColor(), QColor(0, 0, 255)) << "hot tracking is off";
        QTest::mouseRelease(link, Qt::LeftButton, {}, link->rect().center());
    }
    // One entry per link in the order clicked, so a press and its release together open an address
    // only once.
    EXPECT_EQ(opened, (QStringList{about->URLLabel1->text(), about->URLLabel2->text()}));
}

TEST_F(AboutWindow, OkCloses)
{
    about->show();
    EXPECT_EQ(about->BitBtn1->toolTip(), QStringLiteral("閉じる"));
    QTest::mouseClick(about->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
    EXPECT_EQ(about->result(), QDialog::Accepted);
}

// Every text fits its label and every row label sits level with its row. With
// QP_SCREENSHOT_DIR set, the window's picture is saved there as about.png.
TEST_F(AboutWindow, LayoutKeepsEveryTextWholeAndLevel)
{
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("バージョン情報"));
    EXPECT_EQ(about->Label2->toolTip(), QStringLiteral("でもTu-Kaにも対応！！"));
    EXPECT_EQ(about->Image1->pixmap().size(), QSize(32, 32));
    for (QLabel* label : about->findChildren<QLabel*>()) {
        // Hidden labels and those without text, such as a picture, have no wording that could be
        // cut off.
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
    }
    const std::pair<QString, QWidget*> rows[] = {{QStringLiteral("Name :"), about->Label1},
                                                 {QStringLiteral("Ver. :"), about->Label3},
                                                 {QStringLiteral("Other :"), about->Label2},
                                                 {QStringLiteral("HP :"), about->URLLabel1},
                                                 {QStringLiteral("Mail :"), about->URLLabel2}};
    for (const auto& [text, value] : rows) {
        // The row labels are looked up by their text, so changing a caption in the dialog means
        // changing it in the table above too.
        QLabel* rowLabel = nullptr;
        for (QLabel* l : about->Panel2->findChildren<QLabel*>())
            if (l->text() == text)
                rowLabel = l;
        ASSERT_NE(rowLabel, nullptr) << text.toStdString();
        // Both centres are converted to dialog coordinates, because the widgets may sit in
        // different parents and their own y values could not be compared.
        const int rowCentre = rowLabel->mapTo(about.get(), rowLabel->rect().center()).y();
        // Label1 is measured by the widget that contains it; the other values are measured
        // directly.
        const QWidget* row = value == about->Label1 ? value->parentWidget() : value;
        const int valueCentre = row->mapTo(about.get(), row->rect().center()).y();
        // Centres are whole pixels, so an odd and an even height can differ by one even when the
        // row is level.
        EXPECT_LE(std::abs(rowCentre - valueCentre), 1) << text.toStdString();
    }
    if (screenshot::enabled()) {
        EXPECT_FALSE(screenshot::save(about.get(), QStringLiteral("about")).isEmpty());
    }
}

} // namespace
