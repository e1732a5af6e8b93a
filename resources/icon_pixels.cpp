// Build-time tool: writes the program icon's PNGs as arrays of premultiplied ARGB pixels into a
// header, so that the program makes its window icon without an image reader (whose first use
// looks through every image plug-in installed, a cost the main window's first showing would
// otherwise carry).
//   quillpod_icon_pixels OUTPUT NAME=PNG...
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT NAME=PNG...\n", argv[0]);
        return 2;
    }
    QString text;
    QTextStream out(&text);
    out << "// Made by quillpod_icon_pixels from the icon's PNGs when the program is built.\n"
           "#pragma once\n\n#include <QtGlobal>\n\nnamespace gui::iconpixels\n{\n";
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype eq = arg.indexOf(u'=');
        if (eq <= 0) {
            std::fprintf(stderr, "%s: NAME=PNG expected, not %s\n", argv[0], argv[i]);
            return 2;
        }
        const QString name = arg.left(eq);
        const QImage image =
            QImage(arg.mid(eq + 1), "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], qPrintable(arg.mid(eq + 1)));
            return 1;
        }
        out << "inline constexpr int k" << name << "Width = " << image.width() << ";\n"
            << "inline constexpr int k" << name << "Height = " << image.height() << ";\n"
            << "alignas(16) inline constexpr quint32 k" << name << "Pixels[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                out << (x % 8 == 0 ? "\n    " : " ") << "0x" << QString::number(row[x], 16) << "u,";
        }
        out << "\n};\n";
    }
    out << "} // namespace gui::iconpixels\n";
    out.flush();
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
