// SASL mechanisms of SMTP AUTH (RFC 4954) the sender speaks, and the choice among them. Pure:
// no socket, no secret kept. Every response is the base64 text that goes on the AUTH line or
// answers a 334 challenge.
#pragma once

#include "mail/Capabilities.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace mail
{

enum class AuthMechanism : quint8 {
    Plain = 1,       // RFC 4616, password
    Login = 2,       // the de-facto LOGIN exchange, password
    XOAuth2 = 4,     // Google's and Microsoft's bearer-token mechanism
    OAuthBearer = 8, // RFC 7628, bearer token
};
using AuthMechanisms = quint8; // a set of AuthMechanism bits

inline constexpr AuthMechanisms kPasswordMechanisms = 1 | 2;
inline constexpr AuthMechanisms kTokenMechanisms = 4 | 8;

// What the user chooses in the settings and on the command line.
enum class AuthMethod : quint8 { Auto, Plain, Login, XOAuth2, OAuthBearer };

// The mechanisms a choice allows. Auto allows the password mechanisms, or the token mechanisms
// when the secret is a token (a token command is configured).
AuthMechanisms allowedMechanisms(AuthMethod method, bool secretIsToken);

bool isTokenMechanism(AuthMechanism mechanism);

// The strongest mechanism both offered and allowed: OAUTHBEARER, XOAUTH2, PLAIN, LOGIN (a token
// expires and is scoped; PLAIN is one exchange where LOGIN is two). None if there is none.
std::optional<AuthMechanism> chooseMechanism(const Capabilities& offered, AuthMechanisms allowed);

QByteArray mechanismName(AuthMechanism mechanism); // "PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"

// PLAIN: base64 of NUL user NUL password (no authorisation identity).
QByteArray plainResponse(const QByteArray& user, const QByteArray& password);
// XOAUTH2: base64 of "user=" user ^A "auth=Bearer " token ^A ^A.
QByteArray xoauth2Response(const QByteArray& user, const QByteArray& token);
// OAUTHBEARER: base64 of the GS2 header "n,a=" user "," then ^A host=, port=, auth=Bearer, ^A ^A.
// In the user name "," and "=" are written "=2C" and "=3D".
QByteArray oauthBearerResponse(const QByteArray& user, const QByteArray& token, const QByteArray& host,
                               quint16 port);
// The answer to an OAUTHBEARER error challenge (RFC 7628 3.2.3): base64 of the single byte ^A,
// after which the server sends its failure reply.
QByteArray oauthBearerErrorAck();

// Why a login cannot go out as given, before any of it is sent: a NUL byte in the user name (PLAIN
// separates its fields with NUL, servers read C strings) or in a password; ^A (0x01) in the user
// name or the token of XOAUTH2 and OAUTHBEARER, which separate their fields with it. Each cut
// would send a login other than the user's. Empty when the login can go out.
inline constexpr char kUserHasNul[] = "the user name holds a NUL byte (0x00)";
inline constexpr char kPasswordHasNul[] =
    "the password holds a NUL byte (0x00), which PLAIN and LOGIN cannot carry";
inline constexpr char kUserHasCtrlA[] =
    "the user name holds ^A (0x01), the field separator of XOAUTH2 and OAUTHBEARER";
inline constexpr char kTokenHasCtrlA[] =
    "the token holds ^A (0x01), the field separator of XOAUTH2 and OAUTHBEARER";
QByteArray loginRefusal(AuthMechanism mechanism, const QByteArray& user, const QByteArray& secret);
// The same for the user name alone, before a mechanism is chosen: the refusal when every allowed
// mechanism refuses it (none for an empty user: no login).
QByteArray userRefusal(AuthMechanisms allowed, const QByteArray& user);

// True if `text` holds `secret` or one of its base64 forms that a dialogue could show (the
// secret alone, or inside the PLAIN or the bearer responses): for checks that nothing leaks.
bool textRevealsSecret(QByteArrayView text, const QByteArray& secret);

} // namespace mail
