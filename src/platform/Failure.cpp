#include "platform/Failure.h"

#include <QDir>

#include <cstdio>

namespace platform
{

namespace
{
ErrorReporter& reporterSlot()
{
    static ErrorReporter reporter;
    return reporter;
}
} // namespace

QString cannotOpenText(const QString& path)
{
    return QStringLiteral("ファイル %1 は開けません").arg(QDir::toNativeSeparators(path));
}

QString cannotWriteText(const QString& path)
{
    return QStringLiteral("%1 に書き込めません").arg(QDir::toNativeSeparators(path));
}

QString notAnIntegerText(const QString& text)
{
    return QStringLiteral("'%1' は整数ではありません").arg(text);
}

void throwCannotOpen(const QString& path)
{
    throw PlatformError(cannotOpenText(path));
}
void throwCannotWrite(const QString& path)
{
    throw PlatformError(cannotWriteText(path));
}

void setErrorReporter(ErrorReporter reporter)
{
    reporterSlot() = std::move(reporter);
}

void reportError(const QString& text)
{
    if (reporterSlot()) {
        reporterSlot()(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace platform
