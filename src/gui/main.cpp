#include "gui/Application.h"
#include "gui/LazyStandardIcons.h"
#include "gui/Translations.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The style the platform (or -style, QT_STYLE_OVERRIDE) chose, with the standard icons
    // that the main window's menu bar makes but does not show read only when first drawn.
    QApplication::setStyle(new gui::LazyStandardIcons(QStyleFactory::create(QApplication::style()->name())));
    gui::installQtJapanese();
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    gui::Application quillpod(arguments);
    return quillpod.run();
}
