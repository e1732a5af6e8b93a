/*
 * Picks the program's home directory once and builds file paths under it. The first caller of
 * directory() runs resolve(), which tries the override, the environment, the executable's
 * directory and the XDG directory in that order; the answer is then cached until the override
 * changes. Directory strings returned here end in a slash, so callers append a bare file name.
 */
#include "platform/ProgramHome.h"

#include "QuillpodConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

QString& overrideSlot()
{
    static QString dir;
    return dir;
}

QString withSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir.append(u'/');
    return dir;
}

QString resolve()
{
    // An override is taken as it is: unlike the environment and XDG choices below, it is not
    // created here.
    if (!overrideSlot().isEmpty())
        return overrideSlot();
    const QString env = qEnvironmentVariable("QUILLPOD_HOME");
    if (!env.isEmpty()) {
        makeHome(env, false);
        return withSlash(QDir(env).absolutePath());
    }
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (!exeDir.isEmpty() && ::access(QFile::encodeName(exeDir).constData(), W_OK) == 0 &&
        installedDataDirectory(exeDir).isEmpty())
        return withSlash(exeDir);
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    const QString dir = config + QStringLiteral("/Quillpod");
    makeHome(dir, true);
    return withSlash(dir);
}

} // namespace

void makeHome(const QString& dir, bool tightenExisting)
{
    const QByteArray native = QFile::encodeName(dir);
    const bool existed = QFileInfo(dir).isDir();
    if (!existed)
        QDir().mkpath(dir);
    struct stat st {
    };
    // Only a directory owned by the effective user and open to group or others is changed; 0755
    // becomes 0700, while the owner's and special bits stay.
    if ((!existed || tightenExisting) && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), st.st_mode & 07700);
}

QString directory()
{
    // Resolved once per override: the home does not move during a run.
    static QString cached;
    static QString cachedFor;
    // Later changes to the environment go unnoticed; a different override, or clearing it,
    // resolves again.
    if (cached.isEmpty() || cachedFor != overrideSlot()) {
        cached = resolve();
        cachedFor = overrideSlot();
    }
    return cached;
}

QString filePath(const QString& name)
{
    return directory() + name;
}

QString dataFilePath(const QString& name)
{
    const QString own = filePath(name);
    if (QFileInfo::exists(own))
        return own;
    const QString beside = installedDataDirectory(QCoreApplication::applicationDirPath());
    if (!beside.isEmpty() && QFileInfo::exists(beside + name))
        return beside + name;
    const QString installed = QString::fromUtf8(qpconfig::kDataDir) + u'/' + name;
    if (QFileInfo::exists(installed))
        return installed;
    // Found nowhere: the home path still tells the caller where the file would belong.
    return own;
}

QString installedDataDirectory(const QString& exeDir)
{
    if (exeDir.isEmpty())
        return {};
    const QFileInfo data(QDir(exeDir).filePath(QString::fromUtf8(qpconfig::kDataDirFromBin)));
    if (!data.isDir())
        return {};
    // cleanPath resolves any ".." and drops a trailing slash, so the slash is added last.
    return withSlash(QDir::cleanPath(data.absoluteFilePath()));
}

void setOverride(const QString& dir)
{
    overrideSlot() = dir.isEmpty() ? QString() : withSlash(QDir(dir).absolutePath());
}

} // namespace platform
