#include "app/Unit1.h"

#include <QCloseEvent>

TForm1::TForm1(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
{
    Q_UNUSED(arguments);
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("Quillpod"));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
