#include "platform/FileIO.h"

#include "platform/Failure.h"

#include <QFile>
#include <QSaveFile>

namespace fileio {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qp::throwCannotOpen(path);
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        qp::throwCannotOpen(path);
    return data;
}

void replace(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        qp::throwCannotWrite(path);
}

void append(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        qp::throwCannotWrite(path);
    const qint64 before = f.size();
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        f.resize(before); // a half-written record would corrupt the next one
        qp::throwCannotWrite(path);
    }
}

void truncateExisting(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        qp::throwCannotOpen(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate))
        qp::throwCannotWrite(path);
}

} // namespace fileio
