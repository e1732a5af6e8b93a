// TStarSocket: a non-visual component owning one IPv4 TCP client socket. It starts the socket
// library at run time and turns the library's asynchronous completions (host lookup, connect,
// data, close) and its own one-second countdown into events, all on the GUI thread through a
// hidden message window. No call waits on the network.
//
// Every operation leaves a Windows Sockets error number in SocketError (0 = none); the
// would-block number 10035 never stays there after Connect, Send or Receive.
#pragma once

#include "platform/MessageWindow.h"
#include "platform/SocketLibrary.h"

#include <QByteArray>
#include <QObject>

#include <functional>

using TMessage = qp::WindowMessage;
// An event bound to an object, called with the component as sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// The hook for messages numbered above WM_USER+1 that reach the hidden window.
using TWndMethod = std::function<void(TMessage& Message)>;

class TStarSocket : public QObject
{
    Q_OBJECT
public:
    // The owner frees the component (QObject parent).
    explicit TStarSocket(QObject* owner);
    // Releases the hidden window (dropping its queued messages), closes an open socket,
    // cancels an outstanding lookup, then ends the library's use and frees it.
    ~TStarSocket() override;

    TStarSocket(const TStarSocket&) = delete;
    TStarSocket& operator=(const TStarSocket&) = delete;

    // --- socket library (loading, start-up) ---
    // Loads and binds the entry table; an empty name means "WSOCK32.DLL", a longer name is
    // cut to 255 characters. True (and LibraryLoaded) only if every entry point was bound.
    bool LoadWinsock(const QByteArray& LibraryName = {});
    // Loads if not loaded, starts version 1.1; returns Started.
    bool StartWinsock();
    // Ends the library's use if started.
    void StopWinsock();
    // Ends the use if started, then frees the library if loaded.
    void UnloadWinsock();

    // --- operations (need the library started; they do not check it) ---
    void OpenSocket();
    void SetAddressText(const QByteArray& Text); // longer than 31 characters: no address
    void SetPort(quint16 Port);
    QByteArray AddressText() const;
    void LookupHost(const QByteArray& Name);
    void UseLookupAddress();
    // Called after every lookup completion, found or not; SocketError holds the outcome.
    // The default raises OnLookupDone.
    virtual void LookupDone();
    void Connect();
    // Returns the count the library took (or read); 0 when it would block (SocketError 0)
    // or on failure (SocketError set). The caller sends the rest later.
    int Send(const char* Buffer, int Length);
    int Receive(char* Buffer, int Length);
    // Cancels a lookup, stops the countdown, closes the socket. Raises no event; safe at any
    // time, also with nothing open.
    void Close();
    QByteArray LocalHostName();
    void StartTimeout(int Seconds);

    // The SMTP_Server property: a value beginning with an ASCII digit is dotted text
    // (ServerIP), any other non-empty value a host name (ServerName); empty changes neither.
    const QByteArray& SMTP_Server() const { return m_smtpServer; }
    void setSMTP_Server(const QByteArray& value);

    // The hidden window's message procedure.
    void SocketWndProc(TMessage& Message);

    // --- waiting without spinning (for loops that run the message queue while they wait) ---
    // Processes pending events once.
    static void pumpMessages();
    // Like pumpMessages, but when nothing is pending sleeps until something arrives: the
    // socket becoming writable after a Send that took nothing, data, a timer tick, a posted
    // message. Never sleeps longer than maxWaitMs.
    void waitForSocketEvent(int maxWaitMs = 1000);

    // --- fields (names and meaning as the component has always had them) ---
    qp::MessageWindow* WindowHandle = nullptr;
    socketlib::SOCKET SocketHandle = socketlib::INVALID_SOCKET;
    sockaddr_in ServerAddress{};
    bool Connected = false;

    socketlib::ModuleHandle LibraryHandle = nullptr;
    bool LibraryLoaded = false;
    bool Started = false;
    QByteArray LibraryDescription;
    QByteArray LibraryStatus;
    qint32 LibraryMaxSockets = 0;

    TWndMethod OnMessage;

    socketlib::WSAData StartupData{};

    TNotifyEvent OnLookupDone;
    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnTimeout;
    TNotifyEvent OnDataAvailable;
    TNotifyEvent OnCanSend;
    TNotifyEvent OnAccept;

    alignas(8) char HostEntry[socketlib::kMaxHostEntry] = {};
    quint32 ResolvedAddress = 0; // network byte order
    socketlib::HANDLE LookupHandle = 0;
    qint32 TimeoutConnect = 0;
    qint32 TimeoutArp = 0;
    qint32 TimeoutCount = 0;
    quint32 TimerId = 0;
    // Room for the longest name looked up (253) and a little more, so that a longer name is
    // still seen as too long rather than cut into a different, valid one.
    char LookupName[socketlib::kMaxHostNameLength + 3] = {};
    QByteArray ServerIP;
    QByteArray ServerName;
    quint16 SMTP_Port = 0;
    quint16 SocketError = 0;

private:
    void stopTimer();
    int transferred(int result);
    void handleLookupCompletion(const TMessage& message);
    void handleSocketNotification(const TMessage& message);

    QByteArray m_smtpServer;
};
