// The desktop keyring (the Secret Service of GNOME Keyring or KeePassXC, KWallet) through
// QtKeychain, in a module of its own (config/KeyringModule.h): where the login's password is kept,
// under the service "Quillpod" and one key per server and user ("smtp://user@server"). Every
// request answers on the Qt event loop; nothing here waits for the keyring.
//
// "No keyring answers" (no D-Bus session, no Secret Service, a keyring that stays silent) is
// an answer of its own, Unavailable with the keyring's words, never taken for "no password".
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace config
{

inline const QString kService = QStringLiteral("Quillpod");

// "smtp://" user "@" server: the user percent-encoded (so "@" in an address user stays
// apart from the server), the server in lower case (host names know no case).
QString keyFor(const QByteArray& server, const QString& user);

enum class Status {
    Done,        // read: the password is in `secret`; store, remove: done
    NotFound,    // read: the keyring holds nothing under the key
    Unavailable, // no keyring answered, or it refused: `reason` says what it said
};

struct Answer {
    Status status = Status::Unavailable;
    QByteArray secret; // a read's password (UTF-8)
    QString reason;    // for Unavailable
};
using Callback = std::function<void(const Answer&)>;

// A keyring that has not answered after this long counts as unavailable. Long enough for the
// user to unlock a locked keyring in its own prompt.
inline constexpr int kAnswerLimitMs = 120000;

// `done` runs once, on the event loop, unless `context` is gone by then.
void read(const QString& key, QObject* context, Callback done, int limitMs = kAnswerLimitMs);
void store(const QString& key, const QByteArray& secret, QObject* context, Callback done,
           int limitMs = kAnswerLimitMs);
void remove(const QString& key, QObject* context, Callback done, int limitMs = kAnswerLimitMs);

// Why the user is asked for the password.
enum class AskReason {
    NotStored, // a keyring answers but holds none for the key
    NoKeyring, // no keyring answers (its words come along)
};
struct Asked {
    std::optional<QByteArray> password; // none: the user declined
    bool store = false;                 // put it into the keyring
};
using Ask = std::function<Asked(AskReason reason, const QString& keyringWords)>;

// The password for `key`, for a send that is about to start: the one typed earlier in this
// run, else the keyring's, else the user's answer to `ask`, which is kept for the rest of the
// run (and stored in the keyring when the user says so, the run's copy then forgotten once
// the keyring has it). `done` runs once on the event loop, with none when the user declined,
// unless `context` is gone by then.
void fetchPassword(const QString& key, QObject* context, Ask ask,
                   std::function<void(std::optional<QByteArray>)> done, int limitMs = kAnswerLimitMs);

// Passwords the user typed while no keyring answered: kept in memory for this run only, one
// per key, wiped when forgotten and at the end of the run.
class SessionSecrets
{
public:
    static SessionSecrets& instance();
    ~SessionSecrets();

    bool contains(const QString& key) const { return m_secrets.contains(key); }
    QByteArray find(const QString& key) const { return m_secrets.value(key); }
    void keep(const QString& key, const QByteArray& secret);
    void forget(const QString& key);
    void forgetAll();

private:
    SessionSecrets() = default;
    QHash<QString, QByteArray> m_secrets;
};

} // namespace config
