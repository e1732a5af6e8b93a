// Loading, binding, start-up and end of the socket library: the three states and the flag
// rules of LoadWinsock / StartWinsock / StopWinsock / UnloadWinsock.
#include "NetFixture.h"

#include <QByteArray>

using socketlib::testing::counters;
using socketlib::testing::Faults;

namespace
{

class LibraryTest : public ::testing::Test
{
protected:
    LibraryTest()
    {
        socketlib::testing::resetFaults();
        socketlib::testing::resetCounters();
        m_references = socketlib::testing::loadReferences();
        m_startups = socketlib::testing::startupCount();
    }
    ~LibraryTest() override { socketlib::testing::resetFaults(); }

    int references() const { return socketlib::testing::loadReferences() - m_references; }
    int startups() const { return socketlib::testing::startupCount() - m_startups; }

private:
    int m_references;
    int m_startups;
};

// One sequence of calls, the state it ends in and what the library saw.
struct Sequence {
    const char* name;
    const char* calls; // L = LoadWinsock(""), S = StartWinsock, s = StopWinsock, U = UnloadWinsock
    Faults faults;
    bool loaded, started, lastResult;
    int loads, frees, startupCalls, cleanups;
    int referencesLeft = 0; // after the component is gone
};

class SequenceTest : public LibraryTest, public ::testing::WithParamInterface<Sequence>
{
};

TEST_P(SequenceTest, EndsInTheStateItsFlagsSay)
{
    const Sequence& c = GetParam();
    socketlib::testing::setFaults(c.faults);
    bool last = false;
    {
        TStarSocket s(nullptr);
        for (const char* p = c.calls; *p; ++p) {
            switch (*p) {
            case 'L':
                last = s.LoadWinsock({});
                break;
            case 'S':
                last = s.StartWinsock();
                break;
            case 's':
                s.StopWinsock();
                break;
            case 'U':
                s.UnloadWinsock();
                break;
            }
        }
        EXPECT_EQ(s.LibraryLoaded, c.loaded);
        EXPECT_EQ(s.Started, c.started);
        EXPECT_EQ(last, c.lastResult);
        EXPECT_EQ(counters().loads, c.loads);
        EXPECT_EQ(counters().frees, c.frees);
        EXPECT_EQ(counters().startups, c.startupCalls);
        EXPECT_EQ(counters().cleanups, c.cleanups);
        EXPECT_EQ(startups(), c.started ? 1 : 0);
        if (c.started) {
            EXPECT_FALSE(s.LibraryDescription.isEmpty());
            EXPECT_FALSE(s.LibraryStatus.isEmpty());
            EXPECT_GT(s.LibraryMaxSockets, 0);
        }
    }
    // Destroying the component ends the use and frees what its flags still hold.
    EXPECT_EQ(startups(), 0);
    EXPECT_EQ(references(), c.referencesLeft);
}

const Sequence kSequences[] = {
    {"StartFromUnloaded", "S", {}, true, true, true, 1, 0, 1, 0},
    {"StartWhenStartedDoesNothing", "SS", {}, true, true, true, 1, 0, 1, 0},
    {"StopThenStartReusesTheLoadedLibrary", "SsS", {}, true, true, true, 1, 0, 2, 1},
    {"StopLeavesItLoaded", "Ss", {}, true, false, true, 1, 0, 1, 1},
    {"UnloadWhenLoadedFreesWithoutCleanUp", "LU", {}, false, false, true, 1, 1, 0, 0},
    {"UnloadWhenStartedCleansUpAndFrees", "SU", {}, false, false, true, 1, 1, 1, 1},
    // WinsockStarted := False, then True: freed, then loaded, bound and started again.
    {"UnloadThenStartLoadsAgain", "SUS", {}, true, true, true, 2, 1, 2, 1},
    {"UnloadWhenUnloadedDoesNothing", "U", {}, false, false, false, 0, 0, 0, 0},
    {"StopWhenNotStartedDoesNothing", "Ls", {}, true, false, true, 1, 0, 0, 0},
    {"LoadFails", "S", {true, 0, 0}, false, false, false, 0, 0, 0, 0},
    {"StartUpFailsStaysLoaded", "S", {false, 0, socketlib::WSASYSNOTREADY}, true, false, false, 1, 0, 0, 0},
    // A missing entry point: the library stays loaded (one reference) but the flag is
    // clear, so Unload does not free it and the next Start loads and binds again.
    {"EntryPointMissing", "SUS", {false, 57, 0}, false, false, false, 2, 0, 0, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Library, SequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, StartsAgainOnceAStartUpFailureIsGone)
{
    TStarSocket s(nullptr);
    socketlib::testing::setFaults({false, 0, socketlib::WSASYSNOTREADY});
    EXPECT_FALSE(s.StartWinsock());
    socketlib::testing::resetFaults();
    EXPECT_TRUE(s.StartWinsock());
    EXPECT_EQ(counters().loads, 1); // started the library already loaded
}

TEST_F(LibraryTest, LongNameIsCutTo255Characters)
{
    TStarSocket s(nullptr);
    QByteArray name(300, 'n');
    for (int i = 0; i < name.size(); ++i)
        name[i] = static_cast<char>('a' + i % 26);
    EXPECT_FALSE(s.LoadWinsock(name)); // no such library here
    EXPECT_EQ(counters().lastName, name.left(255));
    EXPECT_TRUE(s.LoadWinsock(QByteArrayLiteral("wsock32.dll")));
    EXPECT_TRUE(s.LoadWinsock({}));
    EXPECT_EQ(counters().lastName, QByteArrayLiteral("WSOCK32.DLL"));
    s.UnloadWinsock();
}

TEST_F(LibraryTest, MissingEntryPointBindsTheSlotsBeforeItAndNoneAfter)
{
    socketlib::EntryTable& table = socketlib::entries();
    const socketlib::EntryTable saved = table;
    table = socketlib::EntryTable{};
    {
        TStarSocket s(nullptr);
        socketlib::testing::setFaults({false, 57, 0}); // gethostname
        EXPECT_FALSE(s.LoadWinsock({}));
        EXPECT_NE(s.LibraryHandle, nullptr);
        EXPECT_NE(table.closesocket, nullptr);
        EXPECT_NE(table.socket, nullptr);
        EXPECT_EQ(table.gethostname, nullptr);
        EXPECT_EQ(table.WSAStartup, nullptr);
        socketlib::testing::resetFaults();
    }
    table = saved;
    // The reference taken by the failed binding is never given back (the flag is clear).
    EXPECT_EQ(references(), 1);
}

TEST_F(LibraryTest, EveryCalledOperationIsBoundInOrdinalOrder)
{
    const auto& rows = socketlib::entryRows();
    ASSERT_EQ(rows.size(), 15u);
    const int expected[] = {3, 4, 9, 10, 11, 16, 19, 23, 57, 101, 103, 108, 111, 115, 116};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].ordinal, expected[i]) << rows[i].name;
        const socketlib::ModuleHandle m = socketlib::loadLibrary(QByteArrayLiteral("WSOCK32.DLL"));
        EXPECT_NE(socketlib::getProcAddress(m, rows[i].ordinal), nullptr) << rows[i].name;
        socketlib::freeLibrary(m);
    }
    const socketlib::ModuleHandle m = socketlib::loadLibrary(QByteArrayLiteral("WSOCK32.DLL"));
    EXPECT_EQ(socketlib::getProcAddress(m, 1), nullptr); // accept: never called, not provided
    EXPECT_EQ(socketlib::getProcAddress(nullptr, 3), nullptr);
    socketlib::freeLibrary(m);
}

// Socket operations of a component whose library is not started fail with "not initialised"
// (which the mail sender reports as its code 1) instead of touching anything.
TEST_F(LibraryTest, OperationsWithoutStartUpReportNotInitialised)
{
    ASSERT_EQ(socketlib::testing::startupCount(), 0) << "another component left the library started";
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    s.StopWinsock();
    s.OpenSocket();
    EXPECT_EQ(s.SocketHandle, socketlib::INVALID_SOCKET);
    EXPECT_EQ(s.SocketError, socketlib::WSANOTINITIALISED);
    s.SocketError = 0;
    s.LookupHost(QByteArrayLiteral("localhost"));
    EXPECT_EQ(s.LookupHandle, 0u);
    EXPECT_EQ(s.SocketError, socketlib::WSANOTINITIALISED);
    EXPECT_EQ(s.TimerId, 0u);
    EXPECT_TRUE(s.LocalHostName().isEmpty());
    EXPECT_EQ(s.SocketError, socketlib::WSANOTINITIALISED);
}

// Ending the last use of the library releases the sockets still open, as Winsock does.
TEST_F(LibraryTest, LastCleanUpReleasesOpenSockets)
{
    ASSERT_EQ(socketlib::testing::startupCount(), 0);
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    s.OpenSocket();
    ASSERT_NE(s.SocketHandle, socketlib::INVALID_SOCKET);
    s.Connect(); // registers for notifications (the connect itself fails: no address)
    EXPECT_EQ(socketlib::testing::registeredSockets(), 1);
    s.UnloadWinsock();
    EXPECT_EQ(socketlib::testing::registeredSockets(), 0);
    ASSERT_TRUE(s.StartWinsock());
    s.Close(); // the stale handle is no socket of the library any more: nothing else is closed
    EXPECT_EQ(s.SocketError, socketlib::WSAENOTSOCK);
    EXPECT_EQ(s.SocketHandle, socketlib::INVALID_SOCKET);
}

} // namespace
