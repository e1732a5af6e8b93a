#include "gui/ProgramIcon.h"

#include <QImageReader>

// The resources live in a static library; nothing else references them, so they are
// pulled in explicitly (the macro must stand outside any namespace).
static void initProgramResources()
{
    Q_INIT_RESOURCE(quillpod);
}

namespace gui
{

namespace
{

void ensureResources()
{
    static const bool done = [] {
        initProgramResources();
        return true;
    }();
    Q_UNUSED(done);
}

// The icon files are PNG and say so: a reader left to find the format itself asks every
// image plug-in first, loading each of them, a cost the main window's first showing would
// otherwise carry.
QPixmap readPng(const QString& path)
{
    ensureResources();
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace

QIcon programIcon()
{
    QIcon icon;
    icon.addPixmap(readPng(QStringLiteral(":/quillpod-32.png")));
    icon.addPixmap(readPng(QStringLiteral(":/quillpod.png")));
    return icon;
}

QPixmap programPixmap32()
{
    return readPng(QStringLiteral(":/quillpod-32.png"));
}

} // namespace gui
