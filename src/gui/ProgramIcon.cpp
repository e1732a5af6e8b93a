#include "gui/ProgramIcon.h"

#include "ProgramIconPixels.h"

#include <QImage>

namespace gui
{

namespace
{

// The pixels were decoded from the icon's PNGs when the program was built: an image reader's
// first use looks through every image plug-in installed, a cost the main window's first showing
// would otherwise carry.
QPixmap pixmapOf(const quint32* pixels, int width, int height)
{
    const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                       QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(image);
}

} // namespace

QIcon programIcon()
{
    QIcon icon;
    icon.addPixmap(programPixmap32());
    icon.addPixmap(pixmapOf(iconpixels::kIcon64Pixels, iconpixels::kIcon64Width, iconpixels::kIcon64Height));
    return icon;
}

QPixmap programPixmap32()
{
    return pixmapOf(iconpixels::kIcon32Pixels, iconpixels::kIcon32Width, iconpixels::kIcon32Height);
}

} // namespace gui
