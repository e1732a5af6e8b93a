/*
 * Supplies the secret for one login from a token command, a password command or the stored
 * passwords. Each source ends in the component's answer callback, with either the secret or none,
 * and a source that failed is named in the words that go along. An unattended request picks its
 * source by the login's mechanism, while a run's password command is kept after its first success.
 */
#include "config/Secrets.h"

#include "config/Keyring.h"
#include "config/SecretCommand.h"

#include <QPointer>
#include <QTimer>

namespace config
{

namespace
{

QByteArray failureText(const char* source, const QString& failure)
{
    return QByteArray(source) + ": " + failure.toUtf8();
}

// A copy of `secret` for the component, which wipes its own.
void answerWith(const mail::SecretAnswer& answer, const QByteArray& secret)
{
    answer(QByteArray(secret.constData(), secret.size()), {});
}

} // namespace

void tokenFromCommand(const QString& command, QObject* context, const mail::SecretAnswer& answer)
{
    // Having no command is not a failure of one: none goes back with empty words, and from a
    // timer, so the caller has returned before it is answered.
    if (command.isEmpty()) {
        QTimer::singleShot(0, context, [answer] { answer(std::nullopt, {}); });
        return;
    }
    runCommandFirstLine(command, context, [answer](CommandAnswer a) {
        if (a.line)
            answer(std::move(a.line), {});
        else
            answer(std::nullopt, failureText("the token command", a.failure));
    });
}

mail::SecretRequest unattendedSecret(const Delivery& d, const QByteArray& server, int keyringLimitMs)
{
    return [d, server, keyringLimitMs](mail::AuthMechanism m, QObject* context,
                                       const mail::SecretAnswer& answer) {
        // The mechanism handed in at login decides, not d.auth, which may still be Auto.
        if (mail::isTokenMechanism(m))
            return tokenFromCommand(d.tokenCommand, context, answer);
        const QString key = keyFor(server, d.user);
        if (SessionSecrets::instance().contains(key)) {
            answerWith(answer, SessionSecrets::instance().find(key));
            return;
        }
        read(
            key, context,
            [answer, key](const Answer& a) {
                switch (a.status) {
                case Status::Done:
                    answerWith(answer, a.secret);
                    break;
                case Status::NotFound:
                    answer(std::nullopt, "the keyring holds no password for " + key.toUtf8());
                    break;
                case Status::Unavailable:
                    answer(std::nullopt, failureText("no keyring answers", a.reason));
                    break;
                }
            },
            keyringLimitMs);
    };
}

void RunPassword::fetch(QObject* context, const mail::SecretAnswer& answer)
{
    // Empty means not fetched yet. That is unambiguous because runCommandFirstLine reports an
    // empty line as a failure, and a failure leaves m_line as it was.
    if (!m_line->isEmpty()) {
        answerWith(answer, *m_line);
        return;
    }
    // The line is shared with the answer: a run that ends first leaves it nothing to write to.
    runCommandFirstLine(m_command, context,
                        [kept = std::weak_ptr<QByteArray>(m_line), answer](CommandAnswer a) {
                            if (!a.line) {
                                answer(std::nullopt, failureText("the password command", a.failure));
                                return;
                            }
                            // Copied before a.line is moved away below, into a separate buffer so
                            // that wiping one does not touch the other.
                            if (const std::shared_ptr<QByteArray> line = kept.lock())
                                *line = QByteArray(a.line->constData(), a.line->size());
                            answer(std::move(a.line), {});
                        });
}

void RunPassword::forget()
{
    // Overwritten first, because clear only lets go of the buffer. A later fetch finds the line
    // empty and runs the command anew.
    m_line->fill('\0');
    m_line->clear();
}

} // namespace config
