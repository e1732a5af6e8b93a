#include "app/Unit1.h"

#include <QCloseEvent>

TForm1::TForm1(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("Quillpod"));
    FormCreate(arguments);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(const QStringList& arguments)
{
    Q_UNUSED(arguments);
    createSendMail();
    loadNumData();
    createWindowEffects();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

QByteArray TForm1::destinationAddress() const { return m_destination; }
void TForm1::setDestinationAddress(const QByteArray& address) { m_destination = address; }
QByteArray TForm1::pin() const { return {}; }
void TForm1::setPin(const QByteArray&) {}
QByteArray TForm1::body() const { return {}; }
void TForm1::setBody(const QByteArray&) {}
void TForm1::setStatus(const QString&) {}
QString TForm1::status() const { return {}; }
QByteArray TForm1::senderAddress() { return {}; }
QByteArray TForm1::smtpServer() { return {}; }
bool TForm1::overBudget() const { return false; }
void TForm1::buildControls() {}
void TForm1::buildMenus() {}
void TForm1::ChrChange() {}
void TForm1::N7Click() {}
void TForm1::N8Click() {}
void TForm1::SpeedButton6Click() {}
void TForm1::Edit5Click() {}
void TForm1::Undo1Click() {}
void TForm1::Cut1Click() {}
void TForm1::Copy1Click() {}
void TForm1::Paste1Click() {}
void TForm1::SelectAll1Click() {}
void TForm1::BitBtn2Click() {}
void TForm1::L1Click() {}
void TForm1::BitBtn4Click() {}
void TForm1::Copy2Click() {}
void TForm1::N11Click() {}
void TForm1::N13Click() {}
void TForm1::N15Click() {}
void TForm1::SW1Click() {}
void TForm1::type1Click() {}
void TForm1::N16Click() {}
