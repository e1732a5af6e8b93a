#include "mail/Auth.h"

namespace mail
{

AuthMechanisms allowedMechanisms(AuthMethod method, bool secretIsToken)
{
    switch (method) {
    case AuthMethod::Auto:
        return secretIsToken ? kTokenMechanisms : kPasswordMechanisms;
    case AuthMethod::Plain:
        return AuthMechanisms(AuthMechanism::Plain);
    case AuthMethod::Login:
        return AuthMechanisms(AuthMechanism::Login);
    case AuthMethod::XOAuth2:
        return AuthMechanisms(AuthMechanism::XOAuth2);
    case AuthMethod::OAuthBearer:
        return AuthMechanisms(AuthMechanism::OAuthBearer);
    }
    return 0;
}

bool isTokenMechanism(AuthMechanism mechanism)
{
    return (AuthMechanisms(mechanism) & kTokenMechanisms) != 0;
}

std::optional<AuthMechanism> chooseMechanism(const Capabilities& offered, AuthMechanisms allowed)
{
    for (AuthMechanism m :
         {AuthMechanism::OAuthBearer, AuthMechanism::XOAuth2, AuthMechanism::Plain, AuthMechanism::Login})
        if ((allowed & AuthMechanisms(m)) && offered.offersAuth(mechanismName(m)))
            return m;
    return std::nullopt;
}

QByteArray mechanismName(AuthMechanism mechanism)
{
    switch (mechanism) {
    case AuthMechanism::Plain:
        return QByteArrayLiteral("PLAIN");
    case AuthMechanism::Login:
        return QByteArrayLiteral("LOGIN");
    case AuthMechanism::XOAuth2:
        return QByteArrayLiteral("XOAUTH2");
    case AuthMechanism::OAuthBearer:
        return QByteArrayLiteral("OAUTHBEARER");
    }
    return {};
}

namespace
{

// The encoded response; the plain text it was made from is wiped.
QByteArray encodeAndWipe(QByteArray& raw)
{
    QByteArray encoded = raw.toBase64();
    raw.fill('\0');
    return encoded;
}

} // namespace

QByteArray loginRefusal(AuthMechanism mechanism, const QByteArray& user, const QByteArray& secret)
{
    if (user.contains('\0'))
        return kUserHasNul;
    if (isTokenMechanism(mechanism)) {
        if (user.contains('\x01'))
            return kUserHasCtrlA;
        if (secret.contains('\x01'))
            return kTokenHasCtrlA;
        return {};
    }
    if (secret.contains('\0'))
        return kPasswordHasNul;
    return {};
}

QByteArray userRefusal(AuthMechanisms allowed, const QByteArray& user)
{
    if (user.isEmpty())
        return {};
    QByteArray refusal;
    for (AuthMechanism m :
         {AuthMechanism::Plain, AuthMechanism::Login, AuthMechanism::XOAuth2, AuthMechanism::OAuthBearer}) {
        if (!(allowed & AuthMechanisms(m)))
            continue;
        refusal = loginRefusal(m, user, {});
        if (refusal.isEmpty())
            return {}; // one mechanism can carry it
    }
    return refusal;
}

QByteArray plainResponse(const QByteArray& user, const QByteArray& password)
{
    QByteArray raw;
    raw.reserve(user.size() + password.size() + 2);
    raw.append('\0').append(user).append('\0').append(password);
    return encodeAndWipe(raw);
}

QByteArray xoauth2Response(const QByteArray& user, const QByteArray& token)
{
    QByteArray raw;
    raw.reserve(user.size() + token.size() + 20);
    raw.append("user=").append(user).append('\x01').append("auth=Bearer ").append(token).append("\x01\x01");
    return encodeAndWipe(raw);
}

QByteArray oauthBearerResponse(const QByteArray& user, const QByteArray& token, const QByteArray& host,
                               quint16 port)
{
    QByteArray saslName;
    for (char c : user) {
        if (c == ',')
            saslName += "=2C";
        else if (c == '=')
            saslName += "=3D";
        else
            saslName += c;
    }
    QByteArray raw = "n,a=" + saslName + ",\x01";
    if (!host.isEmpty())
        raw += "host=" + host + '\x01';
    raw += "port=" + QByteArray::number(port) + '\x01';
    raw.reserve(raw.size() + token.size() + 16);
    raw.append("auth=Bearer ").append(token).append("\x01\x01");
    return encodeAndWipe(raw);
}

QByteArray oauthBearerErrorAck()
{
    return QByteArray("\x01").toBase64();
}

bool textRevealsSecret(QByteArrayView text, const QByteArray& secret)
{
    if (secret.isEmpty())
        return false;
    if (text.contains(secret) || text.contains(secret.toBase64()))
        return true;
    // Inside a longer base64 text the secret's encoding depends on its offset: for each of the
    // three alignments, the characters that stand for the secret's bits alone.
    for (qsizetype shift = 0; shift < 3; ++shift) {
        const QByteArray b64 = (QByteArray(shift, '\0') + secret).toBase64();
        const qsizetype first = (shift * 8 + 5) / 6;
        const qsizetype end = (shift + secret.size()) * 8 / 6;
        if (end - first >= 4 && text.contains(QByteArrayView(b64).sliced(first, end - first)))
            return true;
    }
    return false;
}

} // namespace mail
