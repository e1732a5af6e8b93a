// How quillpod-send reaches and logs in to the server: the settings' delivery keys
// (config/Delivery.h), each replaced by its option when one is given, and where the login's
// secret comes from: the first line of a command's output (as msmtp's passwordeval) or of a
// file descriptor the caller opened, else the desktop keyring; tokens from the token command,
// run for every login. Secrets are read once per run and kept for every login of it (a
// --flush, a chain, a reconnect): the descriptor before anything is sent, the password command
// at the first login. The secret is handed straight to the mail component; nothing here
// prints it.
#pragma once

#include "cli/Console.h"
#include "config/Delivery.h"
#include "config/Secrets.h"
#include "mail/SendMail.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace cli
{

struct Options;

// The first line read from descriptor `fd`, which is closed afterwards: at most
// config::kMaxSecretLineBytes, read no further than its line end. None if nothing comes, with
// the reason in `failure`, which names the bound when the line is longer.
std::optional<QByteArray> descriptorFirstLine(int fd, QString* failure);

// The delivery of this run: every option given in place of its key of the settings. The port
// is --port; else, with --security given, that security's port; else the settings' Port.
config::Delivery deliveryInForce(const Options& options, const config::Delivery& stored);

// Everything the logins of a run need, decided before the first byte goes out.
struct DeliveryPlan {
    config::Delivery delivery;
    QString passwordCommand;
    int passwordFd = -1;
    // Read from the keyring before the send when the login needs a password and no option
    // names one; wiped when the last copy goes.
    std::shared_ptr<const QByteArray> keyringPassword;
    // Read from --password-fd by planDelivery, once; wiped when the last copy goes.
    std::shared_ptr<const QByteArray> descriptorPassword;
    // --password-command's line, once it has run.
    std::shared_ptr<config::RunPassword> commandPassword;
};

// Fills `plan` from the options and the settings, and reads --password-fd's line when the
// login needs a password; the refusal when the run cannot log in (a user without security,
// a descriptor that gives no usable line).
std::optional<Refusal> planDelivery(const Options& options, DeliveryPlan* plan);
// When the login needs a password and no option names where it comes from: reads it from the
// keyring for the user at `server`. The refusal when no keyring answers or it holds none.
std::optional<Refusal> readKeyringPassword(const QByteArray& server, DeliveryPlan* plan);

// Sets the mail component's port, security, login and certificate checks, and where its login's
// secret comes from: tokens from the token command, passwords from --password-fd,
// --password-command or the keyring. Nothing waits: a command's answer comes on the event
// loop, and a cancel (SIGINT, SIGTERM) ends the command's whole process group at once.
void applyDelivery(mail::SendMail& mail, const DeliveryPlan& plan);

} // namespace cli
