#include "net/StarSocket.h"

// Placeholder while the component is being written: no library, nothing connects.
TStarSocket::TStarSocket(QObject* owner) : QObject(owner)
{
    ServerAddress.sin_family = AF_INET;
    WindowHandle = new qp::MessageWindow([this](TMessage& m) { SocketWndProc(m); });
}
TStarSocket::~TStarSocket() { delete WindowHandle; }
bool TStarSocket::LoadWinsock(const QByteArray&) { return false; }
bool TStarSocket::StartWinsock() { return Started; }
void TStarSocket::StopWinsock() {}
void TStarSocket::UnloadWinsock() {}
void TStarSocket::OpenSocket() {}
void TStarSocket::SetAddressText(const QByteArray&) {}
void TStarSocket::SetPort(quint16) {}
QByteArray TStarSocket::AddressText() const { return {}; }
void TStarSocket::LookupHost(const QByteArray&) {}
void TStarSocket::UseLookupAddress() {}
void TStarSocket::LookupDone()
{
    if (OnLookupDone)
        OnLookupDone(this);
}
void TStarSocket::Connect() {}
int TStarSocket::Send(const char*, int) { return 0; }
int TStarSocket::Receive(char*, int) { return 0; }
void TStarSocket::Close() {}
QByteArray TStarSocket::LocalHostName() { return {}; }
void TStarSocket::StartTimeout(int) {}
void TStarSocket::setSMTP_Server(const QByteArray& value) { m_smtpServer = value; }
void TStarSocket::SocketWndProc(TMessage& Message) { qp::defWindowProc(Message); }
void TStarSocket::pumpMessages() { qp::MessageWindow::pumpOnce(false); }
void TStarSocket::waitForSocketEvent(int maxWaitMs) { qp::MessageWindow::pumpOnce(true, maxWaitMs); }
void TStarSocket::stopTimer() {}
void TStarSocket::handleLookupCompletion(const TMessage&) {}
void TStarSocket::handleSocketNotification(const TMessage&) {}
