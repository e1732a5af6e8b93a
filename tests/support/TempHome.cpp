#include "support/TempHome.h"

#include "platform/ProgramHome.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

TempHome::TempHome()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary home");
    platform::setOverride(m_dir.path());
}

TempHome::~TempHome()
{
    platform::setOverride({});
}

QString TempHome::dir() const
{
    return m_dir.path() + u'/';
}

QByteArray TempHome::read(const QString& name) const
{
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void TempHome::write(const QString& name, const QByteArray& bytes) const
{
    QFile f(path(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

bool TempHome::exists(const QString& name) const
{
    return QFileInfo::exists(path(name));
}
