// Loading, binding, start-up and end of the socket library: the three states and the flag
// rules of LoadWinsock / StartWinsock / StopWinsock / UnloadWinsock.
#include "NetFixture.h"

#include <QByteArray>

namespace net
{
namespace
{

using Seams = platform::SocketSeams;
using Faults = Seams::Faults;

class LibraryTest : public ::testing::Test
{
protected:
    LibraryTest()
    {
        Seams::resetFaults();
        Seams::resetCounters();
        m_references = Seams::loadReferences();
        m_startups = Seams::startupCount();
    }
    ~LibraryTest() override { Seams::resetFaults(); }

    int references() const { return Seams::loadReferences() - m_references; }
    int startups() const { return Seams::startupCount() - m_startups; }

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
    Seams::setFaults(c.faults);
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
        EXPECT_EQ(StarSocketSeam::libraryLoaded(s), c.loaded);
        EXPECT_EQ(s.Started(), c.started);
        EXPECT_EQ(last, c.lastResult);
        EXPECT_EQ(Seams::counters().loads, c.loads);
        EXPECT_EQ(Seams::counters().frees, c.frees);
        EXPECT_EQ(Seams::counters().startups, c.startupCalls);
        EXPECT_EQ(Seams::counters().cleanups, c.cleanups);
        EXPECT_EQ(startups(), c.started ? 1 : 0);
        if (c.started) {
            EXPECT_FALSE(StarSocketSeam::libraryDescription(s).isEmpty());
            EXPECT_FALSE(StarSocketSeam::libraryStatus(s).isEmpty());
            EXPECT_GT(StarSocketSeam::libraryMaxSockets(s), 0);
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
    {"StartUpFailsStaysLoaded", "S", {false, 0, platform::WSASYSNOTREADY}, true, false, false, 1, 0, 0, 0},
    // A missing entry point: the library stays loaded (one reference) but the flag is
    // clear, so Unload does not free it and the next Start loads and binds again.
    {"EntryPointMissing", "SUS", {false, 57, 0}, false, false, false, 2, 0, 0, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Library, SequenceTest, ::testing::ValuesIn(kSequences), support::caseName);

TEST_F(LibraryTest, StartsAgainOnceAStartUpFailureIsGone)
{
    TStarSocket s(nullptr);
    Seams::setFaults({false, 0, platform::WSASYSNOTREADY});
    EXPECT_FALSE(s.StartWinsock());
    Seams::resetFaults();
    EXPECT_TRUE(s.StartWinsock());
    EXPECT_EQ(Seams::counters().loads, 1); // started the library already loaded
}

TEST_F(LibraryTest, LongNameIsCutTo255Characters)
{
    TStarSocket s(nullptr);
    QByteArray name(300, 'n');
    for (int i = 0; i < name.size(); ++i)
        name[i] = static_cast<char>('a' + i % 26);
    EXPECT_FALSE(s.LoadWinsock(name)); // no such library here
    EXPECT_EQ(Seams::counters().lastName, name.left(255));
    EXPECT_TRUE(s.LoadWinsock(QByteArrayLiteral("wsock32.dll")));
    EXPECT_TRUE(s.LoadWinsock({}));
    EXPECT_EQ(Seams::counters().lastName, QByteArrayLiteral("WSOCK32.DLL"));
    s.UnloadWinsock();
}

TEST_F(LibraryTest, MissingEntryPointBindsTheSlotsBeforeItAndNoneAfter)
{
    platform::EntryTable& table = platform::entries();
    const platform::EntryTable saved = table;
    table = platform::EntryTable{};
    {
        TStarSocket s(nullptr);
        Seams::setFaults({false, 57, 0}); // gethostname
        EXPECT_FALSE(s.LoadWinsock({}));
        EXPECT_NE(StarSocketSeam::libraryHandle(s), nullptr);
        EXPECT_NE(table.closesocket, nullptr);
        EXPECT_NE(table.socket, nullptr);
        EXPECT_EQ(table.gethostname, nullptr);
        EXPECT_EQ(table.WSAStartup, nullptr);
        Seams::resetFaults();
    }
    table = saved;
    // The reference taken by the failed binding is never given back (the flag is clear).
    EXPECT_EQ(references(), 1);
}

// Socket operations of a component whose library is not started fail with "not initialised"
// (which the mail sender reports as its code 1) instead of touching anything.
TEST_F(LibraryTest, OperationsWithoutStartUpReportNotInitialised)
{
    ASSERT_EQ(Seams::startupCount(), 0) << "another component left the library started";
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    s.StopWinsock();
    s.OpenSocket();
    EXPECT_EQ(StarSocketSeam::socketHandle(s), platform::INVALID_SOCKET);
    EXPECT_EQ(s.SocketError(), platform::WSANOTINITIALISED);
    StarSocketSeam::setSocketError(s, 0);
    s.LookupHost(QByteArrayLiteral("localhost"));
    EXPECT_EQ(StarSocketSeam::lookupHandle(s), 0u);
    EXPECT_EQ(s.SocketError(), platform::WSANOTINITIALISED);
    EXPECT_EQ(StarSocketSeam::timerId(s), 0u);
    EXPECT_TRUE(s.LocalHostName().isEmpty());
    EXPECT_EQ(s.SocketError(), platform::WSANOTINITIALISED);
}

// Ending the last use of the library releases the sockets still open, as Winsock does.
TEST_F(LibraryTest, LastCleanUpReleasesOpenSockets)
{
    ASSERT_EQ(Seams::startupCount(), 0);
    TStarSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    s.OpenSocket();
    ASSERT_NE(StarSocketSeam::socketHandle(s), platform::INVALID_SOCKET);
    s.Connect(); // registers for notifications (the connect itself fails: no address)
    EXPECT_EQ(Seams::registeredSockets(), 1);
    s.UnloadWinsock();
    EXPECT_EQ(Seams::registeredSockets(), 0);
    ASSERT_TRUE(s.StartWinsock());
    s.Close(); // the stale handle is no socket of the library any more: nothing else is closed
    EXPECT_EQ(s.SocketError(), platform::WSAENOTSOCK);
    EXPECT_EQ(StarSocketSeam::socketHandle(s), platform::INVALID_SOCKET);
}

} // namespace
} // namespace net
