// Qt's own texts come out in Japanese under any locale once the start-up has loaded Qt's
// catalogue; the test programs run under LANG=C.UTF-8, the locale where a lookup by the
// user's language would find nothing.
#include "gui/SplitPreviewDialog.h"
#include "gui/Translations.h"

#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <string>

namespace
{

QString buttonText(QDialogButtonBox::StandardButton which)
{
    QDialogButtonBox box(which);
    return box.button(which)->text();
}

class QtJapanese : public ::testing::Test
{
protected:
    void TearDown() override
    {
        delete m_translator;
        // The test programs run under LANG=C.UTF-8, whose locale is C.
        QLocale::setDefault(QLocale::c());
    }
    QTranslator* m_translator = nullptr;
};

struct ButtonCase {
    QDialogButtonBox::StandardButton button;
    const char* english;
    const char* japanese;
};

TEST_F(QtJapanese, StandardButtonsSpeakJapaneseUnderTheCLocale)
{
    ASSERT_EQ(QLocale::system().language(), QLocale::C) << "the test is meant to run under LANG=C.UTF-8";
    const ButtonCase cases[] = {
        {QDialogButtonBox::Cancel, "Cancel", "キャンセル"}, {QDialogButtonBox::Yes, "&Yes", "はい(&Y)"},
        {QDialogButtonBox::No, "&No", "いいえ(&N)"},        {QDialogButtonBox::Open, "Open", "開く"},
        {QDialogButtonBox::Save, "Save", "保存"},           {QDialogButtonBox::Close, "Close", "閉じる"},
    };
    for (const ButtonCase& c : cases)
        EXPECT_EQ(buttonText(c.button), QString::fromUtf8(c.english)) << "before loading: " << c.english;

    m_translator = gui::installQtJapanese();
    ASSERT_NE(m_translator, nullptr) << "qtbase_ja.qm not found in "
                                     << gui::qtTranslationsDirectory().toStdString()
                                     << " (Debian package qt6-translations-l10n)";
    for (const ButtonCase& c : cases)
        EXPECT_EQ(buttonText(c.button), QString::fromUtf8(c.japanese)) << c.english;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
}

TEST_F(QtJapanese, TheSplitPreviewsCancelIsJapanese)
{
    m_translator = gui::installQtJapanese();
    ASSERT_NE(m_translator, nullptr);
    gui::SplitPreviewDialog preview;
    EXPECT_EQ(preview.BitBtn2->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(preview.BitBtn2->accessibleName(), QStringLiteral("キャンセル"));
}

TEST_F(QtJapanese, TheBodyOpenDialogIsJapanese)
{
    m_translator = gui::installQtJapanese();
    ASSERT_NE(m_translator, nullptr);
    // The compose window's open dialog as Qt draws it when the desktop offers no native one.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("テキストファイル(*.txt) (*.txt)"));
    auto label = [&dialog](const char* name) {
        auto* l = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text().toStdString() : std::string("<no ") + name + ">";
    };
    EXPECT_EQ(label("lookInLabel"), "アドレス:");
    EXPECT_EQ(label("fileNameLabel"), "ファイル名(&N):");
    EXPECT_EQ(label("fileTypeLabel"), "ファイルの種類:");
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().toStdString(), "開く(&O)");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), "キャンセル");

    // The list's type column and dates: a folder is "フォルダ" (a text Qt's catalogue lacks),
    // dates are written the Japanese way.
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(QFileIconProvider().type(QFileInfo(dir.path())).toStdString(), "フォルダ");
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 20), QLocale::ShortFormat).toStdString(), "2026/12/20");
}

TEST_F(QtJapanese, AMissingCatalogueLeavesQtEnglishAndInstallsNothing)
{
    const QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    m_translator = gui::installQtJapanese(empty.path());
    EXPECT_EQ(m_translator, nullptr);
    EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), QStringLiteral("Cancel"));
    EXPECT_EQ(QFileIconProvider().type(QFileInfo(empty.path())), QStringLiteral("Folder"));
    EXPECT_EQ(QLocale().language(), QLocale::C) << "the default locale changed without the texts";
}

} // namespace
