// Where the secret of one login comes from when it has to be fetched, for the mail component's
// OnSecretRequest: each source answers on the event loop and nothing waits for it, so neither
// the window nor a cancel is held up by a command or the keyring.
#pragma once

#include "config/Delivery.h"
#include "mail/Submission.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace config
{

// How long an unattended login waits for the keyring (it may not ask anyone to unlock it).
inline constexpr int kUnattendedKeyringLimitMs = 30000;

// A token from the token command, run for every login (tokens expire); its failure is named
// "the token command: ...". None without a token command.
void tokenFromCommand(const QString& command, QObject* context, const mail::SecretAnswer& answer);

// The login of a send nobody watches (the outbox's retries in the window): tokens from the token
// command; passwords typed in this run, else the keyring's; nobody is asked, and without one the
// login ends with "no password or token" (which a retry later may overcome).
mail::SecretRequest unattendedSecret(const Delivery& delivery, const QByteArray& server,
                                     int keyringLimitMs = kUnattendedKeyringLimitMs);

// The output of a password command for the logins of one run (every part of a chain, every
// message of a --flush, a reconnect): the command runs at the first login only and its line is
// kept, as a password is static, where a token command runs for every login (tokens expire). A
// run whose command failed runs it again at the next login. Wiped at the end.
class RunPassword
{
public:
    explicit RunPassword(QString command) : m_command(std::move(command)) {}
    ~RunPassword() { forget(); }
    RunPassword(const RunPassword&) = delete;
    RunPassword& operator=(const RunPassword&) = delete;

    void fetch(QObject* context, const mail::SecretAnswer& answer);
    void forget();

private:
    QString m_command;
    std::shared_ptr<QByteArray> m_line = std::make_shared<QByteArray>();
};

} // namespace config
