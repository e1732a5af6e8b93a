#include "app/QuillpodApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    QuillpodApp quillpod(arguments);
    return quillpod.run();
}
