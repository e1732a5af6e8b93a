#include "cli/CliSecrets.h"

#include "cli/CliOptions.h"
#include "config/Keyring.h"
#include "config/SecretCommand.h"

#include <QEventLoop>

#include <cerrno>

#include <unistd.h>

namespace cli
{

std::optional<QByteArray> descriptorFirstLine(int fd, QString* failure)
{
    // Byte by byte up to the line end: what follows it stays unread for whoever reads the
    // descriptor next (a caller that passes more than a password), and the bound holds.
    QByteArray text;
    text.reserve(config::kMaxSecretLineBytes + 2);
    bool overlong = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(c);
        c = 0;
        if (text.endsWith('\n'))
            break;
        if (text.size() > config::kMaxSecretLineBytes + 1) { // a CR may still come before the LF
            overlong = true;
            break;
        }
    }
    ::close(fd);
    QByteArray line = config::firstLine(text);
    text.fill('\0');
    if (overlong || line.size() > config::kMaxSecretLineBytes) {
        line.fill('\0');
        *failure = QStringLiteral("--password-fd %1: its first line is longer than %2 bytes")
                       .arg(fd)
                       .arg(config::kMaxSecretLineBytes);
        return std::nullopt;
    }
    if (line.isEmpty()) {
        *failure =
            QStringLiteral("--password-fd %1 gave no password (nothing before its first line end)").arg(fd);
        return std::nullopt;
    }
    if (line.contains('\0')) {
        line.fill('\0');
        *failure = QStringLiteral("--password-fd %1: ").arg(fd) + QString::fromLatin1(mail::kPasswordHasNul);
        return std::nullopt;
    }
    return line;
}

config::Delivery deliveryInForce(const Options& o, const config::Delivery& stored)
{
    config::Delivery d = stored;
    if (o.security) {
        d.security = *o.security;
        d.port = 0; // the port of the security asked for, unless --port says otherwise
    }
    const auto given = [](auto& key, const auto& option) {
        if (option)
            key = *option;
    };
    given(d.port, o.port);
    given(d.user, o.user);
    given(d.auth, o.auth);
    given(d.caFile, o.caFile);
    given(d.fingerprint, o.fingerprint);
    given(d.tokenCommand, o.tokenCommand);
    return d;
}

std::optional<Refusal> planDelivery(const Options& o, DeliveryPlan* plan)
{
    plan->delivery = deliveryInForce(o, config::readDelivery());
    plan->passwordCommand = o.passwordCommand;
    plan->passwordFd = o.passwordFd;
    plan->keyringPassword.reset();
    plan->descriptorPassword.reset();
    plan->commandPassword.reset();
    const config::Delivery& d = plan->delivery;
    if (!d.user.isEmpty() && d.security == mail::SecurityMode::None)
        return inputRefusal(o.user
                                ? QStringLiteral("--user needs --security starttls or tls: a password never "
                                                 "goes out unencrypted")
                                : QStringLiteral("the settings' User needs Security starttls or tls (or "
                                                 "--security): a password never goes out unencrypted"));
    if (config::secretKind(d) != config::SecretKind::Password)
        return std::nullopt;
    if (plan->passwordFd >= 0) {
        // Read now, once: the descriptor is closed after it, and its number may belong to
        // another file (an outbox message) by the time a later login of the run comes.
        QString failure;
        std::optional<QByteArray> line = descriptorFirstLine(plan->passwordFd, &failure);
        if (!line)
            return inputRefusal(failure);
        plan->descriptorPassword =
            std::shared_ptr<const QByteArray>(new QByteArray(*line), [](QByteArray* b) {
                b->fill('\0');
                delete b;
            });
        line->fill('\0');
    } else if (!plan->passwordCommand.isEmpty()) {
        plan->commandPassword = std::make_shared<config::RunPassword>(plan->passwordCommand);
    }
    return std::nullopt;
}

std::optional<Refusal> readKeyringPassword(const QByteArray& server, DeliveryPlan* plan)
{
    const config::Delivery& d = plan->delivery;
    if (config::secretKind(d) != config::SecretKind::Password || plan->passwordFd >= 0 ||
        !plan->passwordCommand.isEmpty())
        return std::nullopt;
    const QString key = config::keyFor(server, d.user);
    // The command line has nothing else to do before its send starts: it waits here, on a loop
    // of its own (a signal meanwhile ends the process as by default).
    config::Answer answer;
    {
        QEventLoop loop;
        bool answered = false;
        config::read(key, &loop, [&](const config::Answer& a) {
            answer = a;
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
    }
    switch (answer.status) {
    case config::Status::Done:
        plan->keyringPassword =
            std::shared_ptr<const QByteArray>(new QByteArray(answer.secret), [](QByteArray* b) {
                b->fill('\0');
                delete b;
            });
        answer.secret.fill('\0');
        return std::nullopt;
    case config::Status::NotFound:
        return inputRefusal(QStringLiteral("the keyring holds no password for %1: store it in the settings "
                                           "window's 詳細設定, or give --password-command or --password-fd")
                                .arg(key));
    case config::Status::Unavailable:
        break;
    }
    return inputRefusal(QStringLiteral("no keyring answers (%1): give the password for %2 with "
                                       "--password-command or --password-fd")
                            .arg(answer.reason, key));
}

void applyDelivery(mail::SendMail& mail, const DeliveryPlan& plan)
{
    const QString tokenCommand = plan.delivery.tokenCommand;
    const std::shared_ptr<const QByteArray> stored =
        plan.descriptorPassword ? plan.descriptorPassword : plan.keyringPassword;
    const std::shared_ptr<config::RunPassword> command = plan.commandPassword;
    config::applyDelivery(mail, plan.delivery,
                          [tokenCommand, stored, command](mail::AuthMechanism m, QObject* context,
                                                          const mail::SecretAnswer& answer) {
                              if (mail::isTokenMechanism(m))
                                  return config::tokenFromCommand(tokenCommand, context, answer);
                              if (command)
                                  return command->fetch(context, answer);
                              if (stored)
                                  return answer(QByteArray(stored->constData(), stored->size()), {});
                              answer(std::nullopt, {});
                          });
}

} // namespace cli
