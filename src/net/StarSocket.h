// TStarSocket: a non-visual component owning one IPv4 TCP client socket. It starts the socket
// library at run time and turns the library's asynchronous completions (host lookup, connect,
// data, close) and its own one-second countdown into events, all on the GUI thread through a
// hidden message window. No call waits on the network.
//
// Every operation leaves a Windows Sockets error number in SocketError (0 = none); the
// would-block number 10035 never stays there after Connect, Send or Receive.
//
// The public names (operations, events, SMTP_Server, SMTP_Port, TimeoutConnect, TimeoutArp,
// ServerIP, ServerName, SocketError, Connected, Started) are the interface the mail sender and
// its owners are written against; the rest is the component's own state (StarSocketSeam lets
// the component's tests look at it).
#pragma once

#include "platform/MessageWindow.h"
#include "platform/SocketLibrary.h"

#include <QByteArray>
#include <QObject>

#include <functional>

namespace net
{

class TStarSocket : public QObject
{
    Q_OBJECT
public:
    using WindowMessage = platform::WindowMessage;
    // An event bound to an object, called with the component as sender.
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    // The hook for messages numbered above WM_USER+1 that reach the hidden window.
    using MessageHandler = std::function<void(WindowMessage& Message)>;

    // The owner frees the component (QObject parent).
    explicit TStarSocket(QObject* owner);
    // Releases the hidden window (dropping its queued messages), closes an open socket,
    // cancels an outstanding lookup, then ends the library's use and frees it.
    ~TStarSocket() override;

    TStarSocket(const TStarSocket&) = delete;
    TStarSocket& operator=(const TStarSocket&) = delete;

    // --- socket library (loading, start-up) ---
    // Loads and binds the entry table; an empty name means "WSOCK32.DLL", a longer name is
    // cut to 255 characters. True only if every entry point was bound.
    bool LoadWinsock(const QByteArray& LibraryName = {});
    // Loads if not loaded, starts version 1.1; returns Started.
    bool StartWinsock();
    // Ends the library's use if started.
    void StopWinsock();
    // Ends the use if started, then frees the library if loaded.
    void UnloadWinsock();
    // The library is started (start-up succeeded, clean-up not yet called).
    bool Started() const { return m_started; }

    // --- operations (need the library started; they do not check it) ---
    void OpenSocket();
    void SetAddressText(const QByteArray& Text); // longer than 31 characters: no address
    void SetPort(quint16 Port);
    QByteArray AddressText() const;
    void LookupHost(const QByteArray& Name);
    void UseLookupAddress();
    void Connect();
    // Returns the count the library took (or read); 0 when it would block (SocketError 0)
    // or on failure (SocketError set). The caller sends the rest later.
    int Send(const char* Buffer, int Length);
    int Receive(char* Buffer, int Length);
    // Cancels a lookup, stops the countdown, closes the socket. Raises no event; safe at any
    // time, also with nothing open.
    void Close();
    QByteArray LocalHostName();
    // The local end of the connection as dotted text; empty without a connected socket.
    QByteArray LocalAddressText() const;
    void StartTimeout(int Seconds);

    // Windows Sockets number left by the last operation or notification that sets it.
    quint16 SocketError() const { return m_socketError; }
    // Set by the connect notification (whatever its error); cleared by Close and by the close
    // notification.
    bool Connected() const { return m_connected; }

    // --- TLS on the connected socket (platform/TlsChannel.h) ---
    // STARTTLS: after the server's go-ahead, call startTls; implicit TLS: call it from
    // OnConnected when SocketError is 0. Then wait for OnTlsDone and read tlsResult():
    //   failure None: Send and Receive carry plaintext from now on, with the same results and
    //     events as before (OnDataAvailable once until the next Receive, OnCanSend after a Send
    //     that took nothing, OnDisconnected after the last data, also when the server cuts the
    //     TLS stream short; a reset gives 10054 as it would without TLS);
    //   any other failure: the connection carries nothing more; Close it. detail is a text
    //     for the user (ASCII).
    // A connection lost during the handshake raises OnDisconnected (SocketError as without
    // TLS, e.g. 10054) instead of OnTlsDone. Between startTls and OnTlsDone neither
    // OnDataAvailable nor OnCanSend is raised, and Send and Receive move nothing (SocketError
    // 0); a Send tried then brings OnCanSend after OnTlsDone.
    //
    // Under TLS a Send's count may still wait in the session (at most 256 KB) until the socket
    // takes it, and Close drops what still waits: close after the peer's answer to the last
    // data, as the SMTP dialogue does.
    //
    // startTls throws away every byte received and not yet read first (discardReceived); bytes
    // the caller has already read but not used (a line buffer) are the caller's to drop. It
    // returns at once with SocketError 0, or 10057 (not connected), 10056 (TLS started
    // already), 10022 (a pin that is not 32 bytes), 10038 (no socket). It starts the countdown
    // TimeoutConnect (0: none), which OnTlsDone or OnDisconnected stops and which, run out,
    // closes and raises OnTimeout.
    void startTls(const platform::TlsOptions& options);
    // Throws away every byte received and not yet read (SocketError 0, or 10057).
    void discardReceived();
    platform::TlsState tlsState() const { return m_tlsState; }
    const platform::TlsResult& tlsResult() const { return m_tlsResult; }

    // The SMTP_Server property: a value beginning with an ASCII digit is dotted text
    // (ServerIP), any other non-empty value a host name (ServerName); empty changes neither.
    const QByteArray& SMTP_Server() const { return m_smtpServer; }
    void setSMTP_Server(const QByteArray& value);

    // --- waiting without spinning (for loops that run the message queue while they wait) ---
    // Processes pending events once.
    static void pumpMessages();
    // Like pumpMessages, but when nothing is pending sleeps until something arrives: the
    // socket becoming writable after a Send that took nothing, data, a timer tick, a posted
    // message. Never sleeps longer than maxWaitMs.
    void waitForSocketEvent(int maxWaitMs = 1000);

    // --- settings and events; the owner assigns them ---
    QByteArray ServerIP;       // server as dotted text; the mail sender caches a looked-up address here
    QByteArray ServerName;     // server as a host name
    quint16 SMTP_Port = 0;     // the mail sender passes it to SetPort
    qint32 TimeoutConnect = 0; // seconds from Connect to its notification; 0: no countdown
    qint32 TimeoutArp = 0;     // seconds from LookupHost to its completion; 0: no countdown

    MessageHandler OnMessage;
    TNotifyEvent OnLookupDone;
    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnTimeout;
    TNotifyEvent OnDataAvailable;
    TNotifyEvent OnCanSend;
    TNotifyEvent OnAccept;
    TNotifyEvent OnTlsDone; // the handshake started by startTls has ended; see tlsResult()

protected:
    // Called after every lookup completion, found or not; SocketError holds the outcome.
    // The default raises OnLookupDone.
    virtual void LookupDone();
    // Queues a message for the hidden window; one above WM_USER+1 comes back through OnMessage.
    void postToWindow(quint32 msg, quint32 wParam = 0, qint32 lParam = 0);

private:
    friend class StarSocketSeam;

    void SocketWndProc(WindowMessage& Message);
    void stopTimer();
    void tick();
    int transferred(int result);
    void handleLookupCompletion(const WindowMessage& message);
    void handleSocketNotification(const WindowMessage& message);
    void handlePeerClose();
    void handleHandshakeEnd();

    platform::MessageWindow* m_window = nullptr;
    platform::SOCKET m_socket = platform::INVALID_SOCKET;
    sockaddr_in m_serverAddress{};
    bool m_connected = false;

    platform::ModuleHandle m_libraryHandle = nullptr;
    bool m_libraryLoaded = false;
    bool m_started = false;
    QByteArray m_libraryDescription;
    QByteArray m_libraryStatus;
    qint32 m_libraryMaxSockets = 0;
    platform::WSAData m_startupData{};

    alignas(8) char m_hostEntry[platform::kMaxHostEntry] = {};
    quint32 m_resolvedAddress = 0; // network byte order
    platform::HANDLE m_lookupHandle = 0;
    qint32 m_timeoutCount = 0;
    quint32 m_timerId = 0;
    // Room for the longest name looked up (253) and a little more, so that a longer name is
    // still seen as too long rather than cut into a different, valid one.
    char m_lookupName[platform::kMaxHostNameLength + 3] = {};
    QByteArray m_smtpServer;
    quint16 m_socketError = 0;
    platform::TlsState m_tlsState = platform::TlsState::Off;
    platform::TlsResult m_tlsResult;
};

} // namespace net
