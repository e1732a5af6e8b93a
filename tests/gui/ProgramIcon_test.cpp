/*
 * Decodes the icon's PNG files from the source tree and checks that the program's built-in pixmaps
 * equal them, with both sides converted to one image format.
 */
#include "gui/ProgramIcon.h"

#include <QImage>

#include <gtest/gtest.h>

namespace
{

QImage fromPng(const char* name)
{
    return QImage(QStringLiteral(QP_TEST_SOURCE_DIR "/../resources/") + QString::fromLatin1(name), "PNG")
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage asCompared(const QPixmap& pixmap)
{
    // QImage equality also compares formats, so equal pixels could differ without this.
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The pixels compiled into the program are those of the icon's files, at both sizes.
TEST(ProgramIcon, CarriesThePixelsOfItsPngFiles)
{
    const QImage small = fromPng("quillpod-32.png");
    const QImage large = fromPng("quillpod.png");
    // A file that fails to load gives a null image and stops here.
    ASSERT_EQ(small.size(), QSize(32, 32));
    ASSERT_EQ(large.size(), QSize(64, 64));
    EXPECT_EQ(asCompared(gui::programPixmap32()), small);
    const QIcon icon = gui::programIcon();
    // The list comparison is order-sensitive: 32 before 64.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(64, 64)}));
    EXPECT_EQ(asCompared(icon.pixmap(QSize(32, 32))), small);
    EXPECT_EQ(asCompared(icon.pixmap(QSize(64, 64))), large);
}

} // namespace
