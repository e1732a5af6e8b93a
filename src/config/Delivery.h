// How the SMTP server is reached and logged in to, kept in [Configuration] of Quillpod.Ini
// beside MyAddress and Server:
//   Port=587              0 or missing: the security's port (25 / 587 / 465)
//   Security=starttls     none (missing), starttls or tls
//   User=taro@example.jp  missing: no login
//   Auth=auto             auto (missing), plain, login, xoauth2 or oauthbearer
//   CaFile=/path/ca.pem   authorities to trust instead of the system's
//   Fingerprint=AB:CD:…   SHA-256 of the one certificate to accept instead of its chain
//   TokenCommand=cmd      prints the access token of xoauth2 / oauthbearer on its first line
//   HeloName=mx.example.jp the name HELO and EHLO greet with; missing: the host's own
// A file without them sends as the program always has: HELO on port 25, no login. The
// password is never in the file: it lives in the desktop keyring (Keyring.h).
#pragma once

#include "mail/Auth.h"
#include "mail/Submission.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace mail
{
class SendMail;
}

namespace config
{

struct Delivery {
    quint16 port = 0; // 0: the security's port
    mail::SecurityMode security = mail::SecurityMode::None;
    QString user; // empty: no login
    mail::AuthMethod auth = mail::AuthMethod::Auto;
    QString caFile;         // empty: the system's store
    QByteArray fingerprint; // as written (hex pairs, ':' allowed); empty: the chain is checked
    QString tokenCommand;
    QByteArray heloName; // empty: the host's own name (SendMail::HELO_Name)

    bool operator==(const Delivery&) const = default;
};

// A name HELO and EHLO can carry: printable ASCII without blanks (a domain name or an address
// literal such as [192.0.2.10]), at most 255 bytes. Anything else would break the command or
// be refused by every server.
bool isValidHeloName(QByteArrayView name);

// The port a send goes to: the one given, else the security's.
quint16 effectivePort(const Delivery& delivery);

// What a login with these settings needs from the user: nothing (no user), a password (PLAIN,
// LOGIN) or an access token from the token command (XOAUTH2, OAUTHBEARER; auto with a token
// command).
enum class SecretKind { None, Password, Token };
SecretKind secretKind(const Delivery& delivery);

// The pin the mail component is given: the 32 bytes of the fingerprint; empty without one.
// A fingerprint that does not read as one (a hand-edited file) pins a value no certificate
// has, so the send is refused ("fingerprint mismatch") rather than trusting the chain the
// user meant to replace.
QByteArray pinnedSha256(const Delivery& delivery);

// The words of the file and of quillpod-send's options. Reading takes any case, and "ssl"
// for tls.
QByteArray securityWord(mail::SecurityMode security);
std::optional<mail::SecurityMode> parseSecurity(QByteArrayView word);
QByteArray authWord(mail::AuthMethod method);
std::optional<mail::AuthMethod> parseAuth(QByteArrayView word);

// Reads the keys from Quillpod.Ini; a missing key, or one that does not read (a port that is
// no number from 1 to 65535, an unknown word), gives the default.
Delivery readDelivery();
// Writes the keys whose text differs from what the file holds (a missing key counts as its
// default), in one replacement of the file: a file without the keys keeps without them while
// the values stay the defaults. Throws "%s に書き込めません".
void writeDelivery(const Delivery& delivery);

// Sets the mail component's port, security, login and certificate checks; `secret` answers
// its OnSecret. Without a user no login is made; a user without security makes the component
// refuse to send the secret (code 25).
void applyDelivery(mail::SendMail& mail, const Delivery& delivery, mail::SecretProvider secret);
// The same with a secret that is fetched when the login needs it (a command, the keyring).
void applyDelivery(mail::SendMail& mail, const Delivery& delivery, mail::SecretRequest secret);

} // namespace config
