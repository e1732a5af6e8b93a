/*
 * Carries the delivery settings between three forms: texts in the settings file, a Delivery value
 * and the fields of a SendMail. Word tables translate the security and authentication choices in
 * both directions, and on reading an unusable port or word falls back to a default. Writing stores
 * just the texts that differ from the file's; applying resolves the port and installs at most one
 * source for the secret.
 */
#include "config/Delivery.h"

#include "config/Settings.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "platform/PrivateProfile.h"
#include "platform/TlsChannel.h"

#include <QFile>

namespace config
{

namespace
{

const QByteArray kConfiguration = QByteArrayLiteral("Configuration");

struct SecurityWord {
    const char* word;
    mail::SecurityMode security;
};
// Order matters for writing: securityWord takes the first row that matches, so implicit TLS is
// written as tls. With the ssl row above it, the alias would be written instead.
constexpr SecurityWord kSecurityWords[] = {
    {"none", mail::SecurityMode::None},
    {"starttls", mail::SecurityMode::StartTls},
    {"tls", mail::SecurityMode::ImplicitTls},
    {"ssl", mail::SecurityMode::ImplicitTls}, // read only: what many clients call it
};

struct AuthWord {
    const char* word;
    mail::AuthMethod method;
};
constexpr AuthWord kAuthWords[] = {
    {"auto", mail::AuthMethod::Auto},
    {"plain", mail::AuthMethod::Plain},
    {"login", mail::AuthMethod::Login},
    {"xoauth2", mail::AuthMethod::XOAuth2},
    {"oauthbearer", mail::AuthMethod::OAuthBearer},
};

// Zero stands for no usable port, which effectivePort replaces with the security mode's default.
// The range is checked before narrowing, because 70000 cast to quint16 would pass as 4464.
quint16 portOf(const QByteArray& text)
{
    int value = 0;
    if (!platform::parseInteger(text, &value) || value < 1 || value > 65535)
        return 0;
    return quint16(value);
}

// The text each key is written with; the first entry of each pair is the key's name.
platform::PrivateProfile::Entries textsOf(const Delivery& d)
{
    // writeDelivery pairs two of these lists by index, so the rows and their order must not depend
    // on d.
    return {
        {"Port", d.port == 0 ? QByteArray() : QByteArray::number(d.port)},
        {"Security", securityWord(d.security)},
        {"User", platform::toSjis(d.user)},
        {"Auth", authWord(d.auth)},
        {"CaFile", platform::toSjis(d.caFile)},
        {"Fingerprint", d.fingerprint},
        {"TokenCommand", platform::toSjis(d.tokenCommand)},
        {"HeloName", d.heloName},
    };
}

} // namespace

bool isValidHeloName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > 255)
        return false;
    // Leaves the ASCII characters from ! to ~, since a space or line break would end the name
    // early in the greeting. Bytes from 0x80 up fail either way: negative where char is signed,
    // above ~ where it is not.
    for (const char c : name)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

quint16 effectivePort(const Delivery& d)
{
    return d.port != 0 ? d.port : mail::defaultPort(d.security);
}

SecretKind secretKind(const Delivery& d)
{
    if (d.user.isEmpty())
        return SecretKind::None;
    // When both password and token mechanisms are allowed, the answer is Password.
    const mail::AuthMechanisms allowed = mail::allowedMechanisms(d.auth, !d.tokenCommand.isEmpty());
    return (allowed & mail::kPasswordMechanisms) ? SecretKind::Password : SecretKind::Token;
}

QByteArray pinnedSha256(const Delivery& d)
{
    if (d.fingerprint.trimmed().isEmpty())
        return {};
    const QByteArray pin = platform::parseSha256Fingerprint(d.fingerprint);
    // A fingerprint that is set but does not parse gives 32 bytes, so the result differs from the
    // empty one for no fingerprint.
    return pin.isEmpty() ? QByteArray(32, '\0') : pin;
}

QByteArray securityWord(mail::SecurityMode security)
{
    for (const SecurityWord& w : kSecurityWords)
        if (w.security == security)
            return w.word;
    return "none";
}

std::optional<mail::SecurityMode> parseSecurity(QByteArrayView word)
{
    for (const SecurityWord& w : kSecurityWords)
        if (word.compare(QByteArrayView(w.word), Qt::CaseInsensitive) == 0)
            return w.security;
    return std::nullopt;
}

QByteArray authWord(mail::AuthMethod method)
{
    for (const AuthWord& w : kAuthWords)
        if (w.method == method)
            return w.word;
    return "auto";
}

std::optional<mail::AuthMethod> parseAuth(QByteArrayView word)
{
    for (const AuthWord& w : kAuthWords)
        if (word.compare(QByteArrayView(w.word), Qt::CaseInsensitive) == 0)
            return w.method;
    return std::nullopt;
}

Delivery readDelivery()
{
    // Keys are looked up in lower case, here and in writeDelivery; a missing one gives an empty
    // text.
    const QHash<QByteArray, QByteArray> keys = file().readSection(kConfiguration);
    Delivery d;
    d.port = portOf(keys.value("port"));
    d.security = parseSecurity(keys.value("security")).value_or(mail::SecurityMode::None);
    d.user = platform::fromSjis(keys.value("user"));
    d.auth = parseAuth(keys.value("auth")).value_or(mail::AuthMethod::Auto);
    d.caFile = platform::fromSjis(keys.value("cafile"));
    d.fingerprint = keys.value("fingerprint");
    d.tokenCommand = platform::fromSjis(keys.value("tokencommand"));
    d.heloName = keys.value("heloname");
    return d;
}

void writeDelivery(const Delivery& d)
{
    const platform::PrivateProfile f = file();
    const QHash<QByteArray, QByteArray> stored = f.readSection(kConfiguration);
    const platform::PrivateProfile::Entries defaults = textsOf(Delivery{});
    const platform::PrivateProfile::Entries texts = textsOf(d);
    platform::PrivateProfile::Entries changed;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QByteArray key = texts[i].first.toLower();
        // A key the file lacks counts as holding its default. So port 0 is not added to a file
        // without one, while port 2525 is. The comparison is by text: a stored ssl is rewritten as
        // tls although the mode is the same.
        const QByteArray before = stored.contains(key) ? stored.value(key) : defaults[i].second;
        if (texts[i].second != before)
            changed.append(texts[i]);
    }
    if (!changed.isEmpty())
        f.writeStrings(kConfiguration, changed);
}

void applyDelivery(mail::SendMail& mail, const Delivery& d, mail::SecretProvider secret)
{
    mail.SMTP_Port = effectivePort(d);
    mail.Security = d.security;
    mail.AUTH_User = d.user.toUtf8();
    mail.AUTH_Mechanisms = mail::allowedMechanisms(d.auth, !d.tokenCommand.isEmpty());
    mail.TLS_CaFile = QFile::encodeName(d.caFile);
    mail.TLS_Fingerprint = pinnedSha256(d);
    mail.OnSecret = d.user.isEmpty() ? mail::SecretProvider() : std::move(secret);
    mail.HELO_Name = d.heloName;
    mail.OnSecretRequest = nullptr;
}

void applyDelivery(mail::SendMail& mail, const Delivery& d, mail::SecretRequest secret)
{
    // Must run first, because the other overload clears OnSecretRequest; the empty provider passed
    // to it leaves OnSecret unset.
    applyDelivery(mail, d, mail::SecretProvider());
    mail.OnSecretRequest = d.user.isEmpty() ? mail::SecretRequest() : std::move(secret);
}

} // namespace config
