// The submission settings of SendMail (RFC 6409 style delivery to a provider): transport
// security, the login and where its secret comes from. None of them set: the classic HELO
// dialogue, byte for byte.
#pragma once

#include "mail/Auth.h"

#include <QByteArray>

class QObject;

#include <functional>
#include <optional>

namespace mail
{

enum class SecurityMode : quint8 {
    None,        // plain TCP
    StartTls,    // RFC 3207: plain greeting and EHLO, then STARTTLS, required
    ImplicitTls, // RFC 8314: TLS from the first byte (port 465)
};

// Asked for the password (PLAIN, LOGIN) or the access token (XOAUTH2, OAUTHBEARER) at the
// moment the login needs it; the component wipes its copy as soon as it has been sent. No value:
// nothing to log in with (the transaction ends with Err_NoSecret).
using SecretProvider = std::function<std::optional<QByteArray>(AuthMechanism mechanism)>;

// The answer to a SecretRequest: the secret, or none and why (words for the failure's text,
// never the secret). Called once, on the event loop, at once or later.
using SecretAnswer = std::function<void(std::optional<QByteArray> secret, const QByteArray& reason)>;
// Asked for the secret at the moment the login needs it, like SecretProvider, for a source that
// answers later (a command, the keyring): nothing waits for it meanwhile. `context` lives while
// the component waits and is deleted the moment the transaction ends first (a cancel, an error,
// the server's close), so whatever the request started ends with it; a late answer is dropped.
using SecretRequest = std::function<void(AuthMechanism mechanism, QObject* context, SecretAnswer answer)>;

// Most 334 challenges one login answers: LOGIN's two (user name, password) and one more,
// answered with "*" to end the exchange. Any challenge after that ends the transaction.
inline constexpr int kMaxAuthChallenges = 3;

// Port a security choice suggests when the user gives none.
quint16 defaultPort(SecurityMode security);

} // namespace mail
