// The compose window's "本文を開く" refuses a file larger than any body the program takes:
// the default error box names it, and the body stays as it was.
#include "gui/ComposeWindow.h"
#include "support/AppWindows.h"
#include "support/DialogRecorder.h"
#include "support/TempHome.h"
#include "text/Budget.h"

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace
{

TEST(ComposeBodyOpen, RefusesAFileOverTheBodyBound)
{
    TempHome home;
    home.write(
        QStringLiteral("Quillpod.Ini"),
        "[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n");
    DialogRecorder dialogs;
    gui::Application app({});
    composeWindow()->Memo1->setPlainText(QStringLiteral("kept"));

    struct {
        const char* name;
        qint64 size;
        bool refused;
    } cases[] = {{"overTheBound", text::kMaxBodyBytes + 1, true}, {"farOver", qint64(1) << 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.path(QString::fromLatin1(c.name) + QStringLiteral(".txt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(c.size)); // sparse: no disk is used
        f.close();
        dialogs.clear();
        dialogs.chooseFileNext(path);
        composeWindow()->N7->trigger();
        EXPECT_EQ(composeWindow()->body(), QByteArray("kept"));
        ASSERT_EQ(dialogs.boxes().size(), 1);
        EXPECT_EQ(dialogs.texts().constLast(),
                  QStringLiteral("ファイル %1 は大きすぎます（最大 134217728 バイト）").arg(path));
    }

    // A file within the bound opens as before.
    home.write(QStringLiteral("small.txt"), "small\nbody");
    dialogs.clear();
    dialogs.chooseFileNext(home.path(QStringLiteral("small.txt")));
    composeWindow()->N7->trigger();
    EXPECT_EQ(composeWindow()->body(), QByteArray("small\r\nbody"));
    EXPECT_TRUE(dialogs.boxes().isEmpty());
}

} // namespace
