// Which trees count as installed: there the home moves to ~/.config/Quillpod and the
// prefix table comes from the tree's share/quillpod, even when root can write to bin.
#include "platform/ProgramHome.h"

#include "QuillpodConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

struct Layout {
    const char* name;
    QStringList dirs;  // made under the temporary root
    QStringList files; // empty files made under the root
    const char* exeDir;
    const char* expected; // installedDataDirectory(), relative to the root; "" for none
};

TEST(ProgramHome, InstalledDataDirectoryIsFoundBesideTheBinDirectory)
{
    const QString data =
        QDir::cleanPath(QStringLiteral("usr/bin/") + QString::fromUtf8(qpconfig::kDataDirFromBin));
    ASSERT_FALSE(data.startsWith(QLatin1String(".."))) << "the data directory lies outside the prefix";
    const Layout layouts[] = {
        {"an installed tree", {QStringLiteral("usr/bin"), data}, {}, "usr/bin", "@"},
        {"an installed tree with its prefix table",
         {QStringLiteral("usr/bin"), data},
         {data + QStringLiteral("/telnum.dat")},
         "usr/bin",
         "@"},
        {"a portable folder", {QStringLiteral("apps/quillpod")}, {}, "apps/quillpod", ""},
        {"a build folder beside the sources",
         {QStringLiteral("src/build"), QStringLiteral("src/data")},
         {},
         "src/build",
         ""},
        {"a file where the data directory should be",
         {QStringLiteral("usr/bin"), QStringLiteral("usr/share")},
         {data},
         "usr/bin",
         ""},
    };
    for (const Layout& l : layouts) {
        const QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        for (const QString& d : l.dirs)
            ASSERT_TRUE(QDir(root.path()).mkpath(d)) << l.name;
        for (const QString& f : l.files) {
            QFile file(root.filePath(f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << l.name;
        }
        const QString expected = QString::fromUtf8(l.expected) == QLatin1String("@")
                                     ? root.filePath(data) + u'/'
                                     : QString::fromUtf8(l.expected);
        EXPECT_EQ(platform::installedDataDirectory(root.filePath(QString::fromUtf8(l.exeDir))).toStdString(),
                  expected.toStdString())
            << l.name;
    }
    EXPECT_TRUE(platform::installedDataDirectory(QString()).isEmpty());
}

// The home holds the log of every message: a home the program makes is private (0700), as is
// its own XDG directory made readable by an older version; a directory the user set up
// (QUILLPOD_HOME, a portable folder) keeps the mode the user gave it.
struct HomeCase {
    const char* name;
    int existingMode; // -1: missing
    bool tightenExisting;
    int expectedMode;
};

TEST(ProgramHome, HomeIsMadePrivate)
{
    const HomeCase cases[] = {
        {"missing, named by the user", -1, false, 0700},
        {"missing, the program's own", -1, true, 0700},
        {"the program's own, made 0755 before", 0755, true, 0700},
        {"named by the user, 0755", 0755, false, 0755},
        {"the program's own, private already", 0700, true, 0700},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const HomeCase& c : cases) {
        const QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString dir = root.filePath(QStringLiteral("config/Quillpod"));
        if (c.existingMode >= 0) {
            ASSERT_TRUE(QDir().mkpath(dir));
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode_t(c.existingMode)), 0);
        }
        platform::makeHome(dir, c.tightenExisting);
        struct stat st {
        };
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0) << c.name;
        EXPECT_EQ(int(st.st_mode & 0777), c.expectedMode) << c.name;
    }
    ::umask(umaskBefore);
}

} // namespace
