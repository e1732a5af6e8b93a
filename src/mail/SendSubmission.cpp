// The submission part of SendMail's dialogue: EHLO, STARTTLS or TLS from the first byte, and
// the login, between the greeting and MAIL FROM.
//
//   Greeting --EHLO--> EhloSent --STARTTLS--> StartTlsSent --(handshake)--> TlsHandshake
//       --EHLO--> EhloSent --AUTH--> AuthSent (334 ...) --> MAIL FROM as without submission.
//   Implicit TLS: TlsHandshake right after the connect, then Greeting.
//
// A required STARTTLS the server does not offer ends the transaction before anything else is
// sent; a login is never sent over a connection without TLS.
#include "mail/SendMail.h"

#include "mail/MessageText.h"

#include <QPointer>

#include <utility>

namespace mail
{

quint16 defaultPort(SecurityMode security)
{
    switch (security) {
    case SecurityMode::None:
        return 25;
    case SecurityMode::StartTls:
        return 587;
    case SecurityMode::ImplicitTls:
        return 465;
    }
    return 25;
}

bool SendMail::usesSubmission() const
{
    return Security != SecurityMode::None || !AUTH_User.isEmpty();
}

platform::TlsOptions SendMail::tlsOptions() const
{
    // The certificate must be for the name the user typed; a dotted address is checked as an
    // address.
    return {ServerName.isEmpty() ? ServerIP : ServerName, TLS_CaFile, TLS_Fingerprint};
}

void SendMail::startImplicitTls()
{
    m_state = State::TlsHandshake;
    startTls(tlsOptions());
    CheckSocketStatus();
}

void SendMail::handleTlsDone()
{
    if (stopped() || m_state != State::TlsHandshake)
        return;
    const platform::TlsResult& result = tlsResult();
    if (result.failure != platform::TlsFailure::None) {
        QByteArray detail = result.detail;
        const QByteArray certificate = platform::describeCertificate(result.certificate);
        if (!certificate.isEmpty())
            detail += (detail.isEmpty() ? "" : "; ") + certificate;
        const Failure f = fromTlsFailure(quint16(result.failure), detail);
        fail(f.code, f.text, true);
        return;
    }
    m_secured = true;
    raiseInfo(Info_TlsEstablished, tlsOptions().hostName);
    if (Security == SecurityMode::ImplicitTls) {
        // The greeting comes now, through the session.
        m_state = State::Greeting;
        ReceiveReplies();
        return;
    }
    // RFC 3207: everything learned before the handshake is forgotten and asked again.
    ++m_stepDepth;
    sendEhlo();
    flushOutput();
    if (--m_stepDepth == 0 && m_finishDeferred) {
        m_finishDeferred = false;
        postToWindow(kTransactionFinished);
    }
}

bool SendMail::withinReplyBounds(const QByteArray& line)
{
    if (!usesSubmission())
        return true;
    const bool final = !line.isEmpty() && !isContinuation(line);
    const QByteArray shown = line.left(ReplyReader::kOverlongShown);
    switch (m_replyBounds.take(line, final)) {
    case ReplyBounds::Verdict::Within:
        return true;
    case ReplyBounds::Verdict::TooManyLines:
        fail(Err_ReplyTooManyLines, kReplyTooManyLines + shown, true);
        return false;
    case ReplyBounds::Verdict::TooLarge:
        fail(Err_ReplyTooLarge, kReplyTooLarge + shown, true);
        return false;
    }
    return true;
}

bool SendMail::takeSubmissionReply(const QByteArray& line)
{
    switch (m_state) {
    case State::EhloSent:
        if (isFailureReply(line)) {
            refuse(Err_UnexpectedResponse, kUnexpectedResponse, line);
            return true;
        }
        m_ehloLines.append(line);
        if (!isContinuation(line)) {
            onEhloAccepted();
            flushOutput();
        }
        return true;
    case State::StartTlsSent:
        // Only 220 is the go-ahead (RFC 3207); a 250 or 354 here is a peer that answers
        // something else, and going on would start TLS on a stream that is not ready for it.
        if (!line.startsWith("220") || (line.size() > 3 && line.at(3) != ' ' && line.at(3) != '-')) {
            refuse(Err_UnexpectedResponse, kUnexpectedResponse, line);
            return true;
        }
        if (!isContinuation(line))
            onStartTlsGoAhead();
        return true;
    case State::AuthSent:
        if (m_secretRequest) {
            // Nothing has been asked of the server yet: whatever it says now is no answer.
            fail(Err_UnexpectedResponse, kUnexpectedResponse + line, false);
            return true;
        }
        if (isFailureReply(line)) {
            refuse(Err_AuthRefused, kAuthRefused, line);
            return true;
        }
        if (isContinuation(line))
            return true;
        if (line.startsWith("334")) {
            // Past the answers the mechanism has, the exchange has been ended from this side
            // (RFC 4954: after "*" the server must fail it); a server that goes on asking
            // would keep the client answering without end.
            if (m_authGivenUp || m_authStep >= kMaxAuthChallenges) {
                wipeSecret();
                fail(Err_AuthChallenges, kAuthChallenges + line, true);
                return true;
            }
            onAuthChallenge();
        } else {
            // Logged in (235); the transaction goes on as after HELO.
            wipeSecret();
            onHeloAccepted();
        }
        flushOutput();
        return true;
    case State::TlsHandshake:
        // Nothing can be read while the handshake runs; a line here would be plaintext the
        // session never carried.
        return true;
    default:
        return false;
    }
}

void SendMail::sendEhlo()
{
    m_ehloLines.clear();
    m_capabilities = {};
    SendLine(QByteArrayLiteral("EHLO ") + greetingName(true));
    m_state = State::EhloSent;
}

void SendMail::onEhloAccepted()
{
    m_capabilities = parseEhloReply(m_ehloLines);
    m_ehloLines.clear();
    raiseInfo(Info_Capabilities, {});
    if (Security == SecurityMode::StartTls && !m_secured) {
        if (!m_capabilities.startTls) {
            // Going on in plaintext would be exactly what a stripping attacker wants.
            fail(Err_StartTlsNotOffered, QByteArray(kStartTlsNotOffered), true);
            return;
        }
        if (!m_replies.pending().isEmpty()) {
            // Received before the command went out, so no answer to it: a server may not run
            // ahead of STARTTLS, and a peer in the middle would like its go-ahead believed.
            QByteArray early = m_replies.pending().toByteArray();
            const qsizetype lineEnd = early.indexOf("\r\n");
            early.truncate(qMin(lineEnd >= 0 ? lineEnd : early.size(), ReplyReader::kOverlongShown));
            fail(Err_UnexpectedResponse, kUnexpectedResponse + early, false);
            return;
        }
        SendLine(QByteArrayLiteral("STARTTLS"));
        m_state = State::StartTlsSent;
        return;
    }
    if (!AUTH_User.isEmpty())
        return startAuth();
    onHeloAccepted();
}

void SendMail::onStartTlsGoAhead()
{
    // Whatever came with the go-ahead was sent before the session existed; taken as replies it
    // would let a peer in the middle answer for the server (the plaintext injection of RFC 3207
    // implementations). The socket's unread bytes go in startTls.
    m_replies.clear();
    m_state = State::TlsHandshake;
    startTls(tlsOptions());
    CheckSocketStatus();
}

void SendMail::startAuth()
{
    if (!m_secured) {
        fail(Err_AuthUnencrypted, QByteArray(kAuthUnencrypted), true);
        return;
    }
    const std::optional<AuthMechanism> chosen = chooseMechanism(m_capabilities, AUTH_Mechanisms);
    if (!chosen) {
        QByteArray text = kNoAuthMechanism;
        text += " (offered: " +
                (m_capabilities.authMechanisms.isEmpty() ? QByteArray("none")
                                                         : m_capabilities.authMechanisms.join(' ')) +
                ')';
        fail(Err_NoAuthMechanism, text, true);
        return;
    }
    m_mechanism = *chosen;
    m_authStep = 0;
    m_authGivenUp = false;
    if (OnSecretRequest)
        return requestSecret();
    sendAuth(OnSecret ? OnSecret(m_mechanism) : std::nullopt, {});
}

void SendMail::requestSecret()
{
    m_state = State::AuthSent;
    // The wait is the source's own (a command's limit, the keyring's); the server has been
    // asked nothing yet, so no reply is awaited.
    m_replyTimer.stop();
    auto* request = new QObject(this);
    m_secretRequest = request;
    QPointer<QObject> alive(request);
    OnSecretRequest(m_mechanism, request,
                    [this, alive](std::optional<QByteArray> secret, const QByteArray& reason) {
                        if (!alive || alive.data() != m_secretRequest) {
                            if (secret)
                                secret->fill('\0');
                            return; // the transaction it was asked for has ended
                        }
                        m_secretRequest = nullptr;
                        alive->deleteLater(); // it may be the one answering now
                        ++m_stepDepth;
                        sendAuth(std::move(secret), reason);
                        flushOutput();
                        awaitReply();
                        if (--m_stepDepth == 0 && m_finishDeferred) {
                            m_finishDeferred = false;
                            postToWindow(kTransactionFinished);
                        }
                    });
}

void SendMail::sendAuth(std::optional<QByteArray> secret, const QByteArray& reason)
{
    if (stopped()) {
        if (secret)
            secret->fill('\0');
        return;
    }
    if (!secret || secret->isEmpty()) {
        fail(Err_NoSecret, reason.isEmpty() ? QByteArray(kNoSecret) : kNoSecret + QByteArray(": ") + reason,
             true);
        return;
    }
    // Refused here, before any of it goes out: a byte the mechanism uses as a separator would
    // cut the user's own login into other fields.
    if (const QByteArray refusal = loginRefusal(m_mechanism, AUTH_User, *secret); !refusal.isEmpty()) {
        secret->fill('\0');
        fail(Err_NoSecret, kNoSecret + QByteArray(": ") + refusal, true);
        return;
    }
    const QByteArray name = mechanismName(m_mechanism);
    const QByteArray shown = "AUTH " + name + " ****";
    QByteArray response;
    switch (m_mechanism) {
    case AuthMechanism::Plain:
        response = plainResponse(AUTH_User, *secret);
        break;
    case AuthMechanism::Login:
        m_secret = *secret;
        SendLine(QByteArrayLiteral("AUTH LOGIN"));
        break;
    case AuthMechanism::XOAuth2:
        response = xoauth2Response(AUTH_User, *secret);
        break;
    case AuthMechanism::OAuthBearer:
        response = oauthBearerResponse(AUTH_User, *secret, tlsOptions().hostName, SMTP_Port);
        break;
    }
    secret->fill('\0');
    if (!response.isEmpty()) {
        QByteArray line = "AUTH " + name + ' ' + response;
        sendSecretLine(line, shown);
        line.fill('\0');
        response.fill('\0');
    }
    m_state = State::AuthSent;
}

void SendMail::onAuthChallenge()
{
    ++m_authStep;
    switch (m_mechanism) {
    case AuthMechanism::Login:
        if (m_authStep == 1) {
            SendLine(AUTH_User.toBase64());
            return;
        }
        if (m_authStep == 2) {
            QByteArray line = m_secret.toBase64();
            sendSecretLine(line, QByteArrayLiteral("****"));
            line.fill('\0');
            wipeSecret();
            return;
        }
        break;
    case AuthMechanism::OAuthBearer:
        // An error challenge (RFC 7628 3.2.2): acknowledge it; the failure reply follows.
        m_authGivenUp = true;
        SendLine(oauthBearerErrorAck());
        return;
    case AuthMechanism::XOAuth2:
        // Its error challenge is answered with an empty line; the failure reply follows.
        m_authGivenUp = true;
        SendLine({});
        return;
    case AuthMechanism::Plain:
        break;
    }
    // A challenge the exchange has no answer for: cancel it (RFC 4954); the server answers 501.
    m_authGivenUp = true;
    SendLine(QByteArrayLiteral("*"));
}

void SendMail::sendSecretLine(const QByteArray& line, const QByteArray& shown)
{
    if (stopped())
        return;
    // Only the masked form is reported; the line itself is longer than SendLine's cut allows
    // for a token, and is never cut.
    raiseInfo(Info_Sending, shown + "\r\n");
    // What waits goes first, so that the line has the output buffer to itself, in room made
    // before it is written (no reallocation leaves a copy behind), and is wiped from it as
    // soon as the connection has taken it.
    flushOutput();
    if (stopped())
        return;
    m_out.reserve(line.size() + 2);
    m_out.append(line).append("\r\n");
    m_outHoldsSecret = true;
    flushOutput();
}

void SendMail::wipeSecret()
{
    m_secret.fill('\0');
    m_secret.clear();
    dropSecretRequest();
}

void SendMail::dropSecretRequest()
{
    // Deleting it ends what it started (a command's whole process group) at once.
    delete std::exchange(m_secretRequest, nullptr);
}

} // namespace mail
