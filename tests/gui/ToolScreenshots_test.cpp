// Pictures of the builder, the phone book and the compaction window for the README;
// taken only when QP_SCREENSHOT_DIR names a folder.
#include "GuiDriver.h"
#include "gui/CompactionDialog.h"
#include "gui/DestinationDialog.h"
#include "gui/PhoneBookDialog.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{

// Walks the destination builder, the phone book and the compaction window through chosen states
// and saves a picture of each state as a PNG file. The windows are filled in directly or by
// simulated clicks, and a helper shows each one, lets pending events run and grabs it. The steps
// build on each other: the builder keeps its state from one picture to the next and is later
// handed to the phone book.
void save(QWidget* window, const QString& name)
{
    window->show();
    QApplication::processEvents();
    const QString path = QDir(qEnvironmentVariable("QP_SCREENSHOT_DIR")).filePath(name);
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

TEST(Screenshots, ToolWindows)
{
    if (qEnvironmentVariableIsEmpty("QP_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set QP_SCREENSHOT_DIR to take the pictures";
    // Saving a picture does not create missing folders, so the target must exist first.
    QDir().mkpath(qEnvironmentVariable("QP_SCREENSHOT_DIR"));
    TempHome home;
    DialogRecorder recorder;

    gui::DestinationDialog builder;
    builder.setRegionLookup([](const QByteArray& n) { return n.startsWith("1234") ? 0 : -1; });
    builder.Edit1->setText(QStringLiteral("12345678"));
    save(&builder, QStringLiteral("builder-phone.png"));
    QTest::mouseClick(builder.SpeedButton1, Qt::LeftButton);
    builder.Edit2->setText(QStringLiteral("hanako"));
    builder.ComboBox1->setCurrentIndex(11);
    save(&builder, QStringLiteral("builder-account.png"));
    builder.ComboBox1->setCurrentIndex(12);
    builder.Edit2->setText(QStringLiteral("ta..ro."));
    save(&builder, QStringLiteral("builder-carrier.png"));
    builder.ComboBox1->showPopup();
    QApplication::processEvents();
    // The open list is a top-level window of its own, so a picture of the builder would not
    // include it.
    save(builder.ComboBox1->view()->window(), QStringLiteral("builder-list.png"));
    builder.ComboBox1->hidePopup();
    builder.CheckBox1->setChecked(true);
    builder.Edit3->setText(QStringLiteral("hanako.yamada@example.org"));
    save(&builder, QStringLiteral("builder-free.png"));
    builder.Edit3->clear();
    save(&builder, QStringLiteral("builder-free-empty.png"));
    builder.CheckBox1->setChecked(false);
    builder.hide();

    // Written before the phone book is constructed, so that its entries are there to be read.
    // How=3 matches the entries numbered 0 to 2.
    home.write(QStringLiteral("Quillpod.Ini"),
               "[TEL]\r\nHow=3\r\n0=Taro,09012345678@jp-t.ne.jp,1234,J-PHONE\r\n"
               "1=\x89\xd4\x8e\x71,hanako@sky.tu-ka.ne.jp,,TK02\r\n2=Jiro,09087654321@jp-k.ne.jp,,\r\n");
    gui::PhoneBookDialog book;
    // The book is given a pointer to the builder, which is declared earlier and therefore
    // destroyed later.
    book.setDestinationBuilder(&builder);
    book.show();
    clickRow(book.ListBox1, 1);
    save(&book, QStringLiteral("phonebook.png"));
    book.hide();

    gui::CompactionDialog compaction;
    save(&compaction, QStringLiteral("compaction.png"));
    compaction.hide();
}

} // namespace
