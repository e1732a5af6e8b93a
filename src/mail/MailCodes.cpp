#include "mail/MailCodes.h"

#include "platform/SocketLibrary.h"
#include "platform/TlsChannel.h"

#include <iterator>

namespace mail
{

namespace
{

using namespace platform;

struct SocketErrorRow {
    quint16 socketError;
    SendMailError code;
    const char* text;
};

// Socket error numbers in the order of their failure codes.
constexpr SocketErrorRow kSocketErrors[] = {
    {WSANOTINITIALISED, Err_Winsock, "Winsock not initialized"},
    {WSAENETDOWN, Err_NetworkDown, "Network down"},
    {WSAEACCES, Err_InvalidAddress, kInvalidAddress},
    {WSAEINTR, Err_Internal, kInternal},
    {WSAEFAULT, Err_Internal, kInternal},
    {WSAEINVAL, Err_Internal, kInternal},
    {WSAEINPROGRESS, Err_Internal, kInternal},
    {WSAENOTSOCK, Err_Internal, kInternal},
    {WSAEMSGSIZE, Err_Internal, kInternal},
    {WSAEOPNOTSUPP, Err_Internal, kInternal},
    {WSAEAFNOSUPPORT, Err_Internal, kInternal},
    {WSAEADDRINUSE, Err_Internal, kInternal},
    {WSAEISCONN, Err_Internal, kInternal},
    {WSAENOTCONN, Err_Internal, kInternal},
    {WSAESHUTDOWN, Err_Internal, kInternal},
    {WSAENETRESET, Err_General, "General Winsock Error"},
    {WSAENOBUFS, Err_General, "General Winsock Error"},
    {WSAECONNABORTED, Err_ConnectionAborted, "Connection aborted due to timeout or other failure"},
    {WSAECONNRESET, Err_ConnectionReset, "Connection reset by remote side"},
    {WSAETIMEDOUT, Err_Timeout, "timeout"},
    {WSAEMFILE, Err_OutOfSockets, "Out of sockets"},
    {WSAENETUNREACH, Err_NetworkUnreachable, "Network unreachable"},
    {WSAEADDRNOTAVAIL, Err_AddressNotAvailable, "Address not available"},
    {WSAECONNREFUSED, Err_ConnectionRefused, "Connection Refused"},
    {WSAHOST_NOT_FOUND, Err_AddressResolution, "Address resolution error"},
    {WSATRY_AGAIN, Err_AddressResolution, "Address resolution error"},
    {WSANO_RECOVERY, Err_AddressResolution, "Address resolution error"},
    {WSANO_DATA, Err_AddressResolution, "Address resolution error"},
    {WSAEHOSTUNREACH, Err_HostUnreachable, "Host Unreachable"},
};

} // namespace

Failure fromSocketError(quint16 socketError)
{
    for (const SocketErrorRow& row : kSocketErrors)
        if (row.socketError == socketError)
            return {row.code, QByteArray(row.text)};
    return {Err_Other, QByteArrayLiteral("Unknown Error")};
}

Failure fromTlsFailure(quint16 tlsFailure, const QByteArray& detail)
{
    const char* reason = nullptr;
    switch (platform::TlsFailure(tlsFailure)) {
    case platform::TlsFailure::UntrustedIssuer:
        reason = kReasonUntrusted;
        break;
    case platform::TlsFailure::Expired:
        reason = kReasonExpired;
        break;
    case platform::TlsFailure::WrongHostName:
        reason = kReasonWrongHost;
        break;
    case platform::TlsFailure::SelfSigned:
        reason = kReasonSelfSigned;
        break;
    case platform::TlsFailure::FingerprintMismatch:
        reason = kReasonFingerprint;
        break;
    case platform::TlsFailure::NotYetValid:
        reason = kReasonNotYetValid;
        break;
    case platform::TlsFailure::KeyTooWeak:
        reason = kReasonKeyTooWeak;
        break;
    case platform::TlsFailure::SignatureTooWeak:
        reason = kReasonSignatureTooWeak;
        break;
    case platform::TlsFailure::NotForServerUse:
        reason = kReasonNotForServer;
        break;
    case platform::TlsFailure::CaFileUnreadable:
        reason = kReasonCaFile;
        break;
    case platform::TlsFailure::None:
    case platform::TlsFailure::HandshakeFailed:
        break;
    }
    if (!reason)
        return {Err_TlsHandshake, kTlsHandshake + detail};
    QByteArray text = kCertificate + QByteArray(reason);
    if (!detail.isEmpty())
        text += " (" + detail + ')';
    return {Err_Certificate, text};
}

} // namespace mail
