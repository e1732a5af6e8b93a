#include "mail/Auth.h"

namespace mail
{

TAuthMechanisms allowedMechanisms(TAuthMethod method, bool secretIsToken)
{
    switch (method) {
    case TAuthMethod::Auto:
        return secretIsToken ? kTokenMechanisms : kPasswordMechanisms;
    case TAuthMethod::Plain:
        return TAuthMechanisms(TAuthMechanism::Plain);
    case TAuthMethod::Login:
        return TAuthMechanisms(TAuthMechanism::Login);
    case TAuthMethod::XOAuth2:
        return TAuthMechanisms(TAuthMechanism::XOAuth2);
    case TAuthMethod::OAuthBearer:
        return TAuthMechanisms(TAuthMechanism::OAuthBearer);
    }
    return 0;
}

bool isTokenMechanism(TAuthMechanism mechanism)
{
    return (TAuthMechanisms(mechanism) & kTokenMechanisms) != 0;
}

std::optional<TAuthMechanism> chooseMechanism(const Capabilities& offered, TAuthMechanisms allowed)
{
    for (TAuthMechanism m :
         {TAuthMechanism::OAuthBearer, TAuthMechanism::XOAuth2, TAuthMechanism::Plain, TAuthMechanism::Login})
        if ((allowed & TAuthMechanisms(m)) && offered.offersAuth(mechanismName(m)))
            return m;
    return std::nullopt;
}

QByteArray mechanismName(TAuthMechanism mechanism)
{
    switch (mechanism) {
    case TAuthMechanism::Plain:
        return QByteArrayLiteral("PLAIN");
    case TAuthMechanism::Login:
        return QByteArrayLiteral("LOGIN");
    case TAuthMechanism::XOAuth2:
        return QByteArrayLiteral("XOAUTH2");
    case TAuthMechanism::OAuthBearer:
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

QByteArray loginRefusal(TAuthMechanism mechanism, const QByteArray& user, const QByteArray& secret)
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

QByteArray userRefusal(TAuthMechanisms allowed, const QByteArray& user)
{
    if (user.isEmpty())
        return {};
    QByteArray refusal;
    for (TAuthMechanism m : {TAuthMechanism::Plain, TAuthMechanism::Login, TAuthMechanism::XOAuth2,
                             TAuthMechanism::OAuthBearer}) {
        if (!(allowed & TAuthMechanisms(m)))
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
