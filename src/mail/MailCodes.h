// The mail sender's result and progress codes, and the socket error each failure code stands
// for. Owners tell failures apart by the number alone (the compose window's error boxes, the
// send log's result text); the OnMailError texts are matched byte for byte by owners' tests
// and shown in their verbose reports, so neither numbers nor texts may change.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace mail
{

enum class TMailAction : quint8 { None = 0, Send_Mail = 1, Cancel_SendMail = 2 };

using SendMailError = quint8; // 0 (none) to 30; owners treat 0 and anything above 30 as success
using SendMailInfo = quint8;  // 0 to 17

inline constexpr SendMailError Err_None = 0;
inline constexpr SendMailError Err_Winsock = 1;
inline constexpr SendMailError Err_NetworkDown = 2;
inline constexpr SendMailError Err_InvalidAddress = 3;
inline constexpr SendMailError Err_Internal = 4;
inline constexpr SendMailError Err_General = 5;
inline constexpr SendMailError Err_ConnectionAborted = 6;
inline constexpr SendMailError Err_ConnectionReset = 7;
inline constexpr SendMailError Err_Timeout = 8;
inline constexpr SendMailError Err_OutOfSockets = 9;
inline constexpr SendMailError Err_NetworkUnreachable = 10;
inline constexpr SendMailError Err_AddressNotAvailable = 11;
inline constexpr SendMailError Err_ConnectionRefused = 12;
inline constexpr SendMailError Err_UnexpectedResponse = 13;
inline constexpr SendMailError Err_Canceled = 14;
inline constexpr SendMailError Err_Other = 15;
inline constexpr SendMailError Err_AddressResolution = 16;
inline constexpr SendMailError Err_PrematureDisconnect = 17;
inline constexpr SendMailError Err_NoRecipient = 18;
inline constexpr SendMailError Err_HostUnreachable = 19;
// Submission (TLS and AUTH); only a dialogue with those settings can end with them.
inline constexpr SendMailError Err_TlsHandshake = 20;       // no TLS session came about
inline constexpr SendMailError Err_Certificate = 21;        // the server's certificate was refused
inline constexpr SendMailError Err_StartTlsNotOffered = 22; // STARTTLS required, not in the EHLO reply
inline constexpr SendMailError Err_AuthRefused = 23;        // the server refused the login
inline constexpr SendMailError Err_NoAuthMechanism = 24;    // no mechanism both offered and allowed
inline constexpr SendMailError Err_AuthUnencrypted = 25;    // a login over a plain connection, refused here
inline constexpr SendMailError Err_NoSecret = 26;           // no password or token to log in with
inline constexpr SendMailError Err_ReplyTimeout = 27;       // a reply (or the taking of data) took too long
// Bounds against a peer that never stops (submission dialogue only; see ReplyReader.h, Auth.h).
inline constexpr SendMailError Err_ReplyTooManyLines = 28; // a reply of more than kMaxReplyLines lines
inline constexpr SendMailError Err_ReplyTooLarge = 29;     // a reply of more than kMaxReplyBytes bytes
inline constexpr SendMailError Err_AuthChallenges =
    30; // a challenge after the login was answered or cancelled
inline constexpr SendMailError kLastMailError = 30;

inline constexpr SendMailInfo Info_Connected = 0;
inline constexpr SendMailInfo Info_Reply = 1;
inline constexpr SendMailInfo Info_Sending = 2;
inline constexpr SendMailInfo Info_Disconnected = 3;
inline constexpr SendMailInfo Info_MailSent = 4;
inline constexpr SendMailInfo Info_AttachmentStart = 5;
inline constexpr SendMailInfo Info_AttachmentSize = 6;
inline constexpr SendMailInfo Info_AttachmentProgress = 7;
inline constexpr SendMailInfo Info_RecipientRejected = 8;
inline constexpr SendMailInfo Info_Recipient = 9;
inline constexpr SendMailInfo Info_BodySize = 10;
inline constexpr SendMailInfo Info_BodyProgress = 11;
inline constexpr SendMailInfo Info_AttachmentFailed = 12;
inline constexpr SendMailInfo Info_Busy = 13;
inline constexpr SendMailInfo Info_Resolved = 14;
inline constexpr SendMailInfo Info_Resolving = 15;
inline constexpr SendMailInfo Info_TlsEstablished = 16; // the TLS session is up; addinfo: the name checked
inline constexpr SendMailInfo Info_Capabilities = 17;   // an EHLO reply has been read: capabilities()

struct Failure {
    SendMailError code;
    QByteArray text;
};

// The code and OnMailError text for a non-zero Windows Sockets error number (anything not
// listed: 15, "Unknown Error").
Failure fromSocketError(quint16 socketError);

// The code and text of a failed TLS handshake (platform::TlsFailure as its number, detail as
// OpenSSL's words): 20 for the handshake itself, 21 with its reason for a certificate.
Failure fromTlsFailure(quint16 tlsFailure, const QByteArray& detail);

// Texts of the failures that do not come from a socket error.
// Code 1 at a send request; owners match this spelling, which differs from the socket error's
// "Winsock not initialized" and tells the two causes apart.
inline constexpr char kWinsockNotStarted[] = "Winsock not initiliazed";
inline constexpr char kCountdownExpired[] = "Connection timed out";
inline constexpr char kReplyTimedOut[] = "Reply timed out";
inline constexpr char kUnexpectedResponse[] = "Unexpected response: ";
inline constexpr char kPrematureDisconnect[] = "Prematurely Disconnected";
inline constexpr char kNoRecipient[] = "Mail Destination Error";
inline constexpr char kInvalidAddress[] = "Invalid address specified";
inline constexpr char kInternal[] = "Unexpected internal error in component";
inline constexpr char kTlsHandshake[] = "TLS handshake failed: ";    // + what OpenSSL found
inline constexpr char kCertificate[] = "Certificate not accepted: "; // + reason, " (" detail ")"
inline constexpr char kStartTlsNotOffered[] = "STARTTLS not offered by server";
inline constexpr char kAuthRefused[] = "Authentication refused: ";               // + the server's line
inline constexpr char kNoAuthMechanism[] = "No usable authentication mechanism"; // + " (offered: ...)"
inline constexpr char kAuthUnencrypted[] = "Authentication refused over an unencrypted connection";
inline constexpr char kNoSecret[] = "No password or token available";
// + the line that went past the bound.
inline constexpr char kReplyTooManyLines[] = "Reply longer than 100 lines: ";
inline constexpr char kReplyTooLarge[] = "Reply larger than 65536 bytes: ";
inline constexpr char kAuthChallenges[] = "Too many authentication challenges: ";

// The reasons of Err_Certificate, the first words after kCertificate.
inline constexpr char kReasonUntrusted[] = "untrusted issuer";
inline constexpr char kReasonExpired[] = "expired";
inline constexpr char kReasonWrongHost[] = "wrong host name";
inline constexpr char kReasonSelfSigned[] = "self-signed";
inline constexpr char kReasonFingerprint[] = "fingerprint mismatch";
inline constexpr char kReasonNotYetValid[] = "not yet valid";
inline constexpr char kReasonKeyTooWeak[] = "key too weak";
inline constexpr char kReasonSignatureTooWeak[] = "signature too weak";
inline constexpr char kReasonNotForServer[] = "not for server use";
inline constexpr char kReasonCaFile[] = "CA file unreadable";

} // namespace mail
