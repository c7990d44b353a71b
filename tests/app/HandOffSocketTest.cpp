// The hand-off's transport without a display: the protocol reader fed bytes in pieces, and a
// server and clients over a real socket in a scratch folder (a burst of clients, a full queue, a
// service that appears late, hostile peers).
#include "app/HandOffSocket.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace handoff;
using namespace std::chrono_literals;
using State = MessageReader::State;

namespace {

// Four bytes, lowest first: 0x80000000 becomes 00 00 00 80. The shifts make the result independent
// of the byte order of the machine.
std::string U32(std::uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char((value >> (8 * i)) & 0xff));
    return bytes;
}

// 17 characters, which is the 0x11 in the expected connect message below.
const std::string TOPIC = "MVLMidiBreathCtrl";

// ---- The reader ---------------------------------------------------------------------------

TEST(HandOffMessages, AreTheToolkitsBytes)
{
    // What the toolkit's client sends for Execute("/tmp/ä.mvl") (its UTF-8 text, with the NUL).
    EXPECT_EQ(ConnectMessage(TOPIC), std::string("\x0a\x11\0\0\0", 5) + TOPIC);
    // The name is 11 bytes in UTF-8, since the umlaut takes two; with its NUL that makes 12, the
    // 0x0c in the expected length. The format 17 is the 0x11 before it. The expected strings are
    // built with explicit lengths because the zero bytes would otherwise end them early.
    const std::string name = "/tmp/\xc3\xa4.mvl";
    EXPECT_EQ(ExecuteMessage(name.c_str(), name.size() + 1, 17),
              std::string("\x01\x11\x0c\0\0\0", 6) + name + std::string(1, '\0'));
}

// One stream holds a connect, two executes (the second without data), the goodbye byte and text
// after it. However the stream is cut, the reader must give the same result.
TEST(HandOffMessages, ReadInPiecesOfAnySize)
{
    const std::string name = "/home/user/presets/soft.mvl";
    const std::string stream = ConnectMessage(TOPIC) +
                               ExecuteMessage(name.data(), name.size(), 17) +
                               ExecuteMessage("", 0, 1) + "\x0b" + "ignored after goodbye";
    // Size 1 puts a cut at each possible place, inside the length fields too; the last size offers
    // the whole stream in one call.
    for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(7), stream.size()}) {
        MessageReader reader;
        std::vector<MessageReader::Execute> executes;
        size_t at = 0;
        while (at < stream.size() && reader.GetState() != State::Disconnected) {
            const size_t n = std::min(piece, stream.size() - at);
            // Feed returns how many bytes it took, which can be fewer than offered: it stops
            // behind the connect message until the topic is answered. Advancing by the return
            // value offers the rest again.
            at += reader.Feed(stream.data() + at, n, executes);
            if (reader.GetState() == State::AwaitingAnswer) {
                EXPECT_EQ(reader.Topic(), TOPIC);
                // No execute may be handed out before the topic has been accepted, even when its
                // bytes came in the same piece.
                EXPECT_TRUE(executes.empty());
                reader.Answer(true);
            }
        }
        EXPECT_EQ(reader.GetState(), State::Disconnected) << "pieces of " << piece;
        // An ASSERT, since the lines below index both entries.
        ASSERT_EQ(executes.size(), 2u) << "pieces of " << piece;
        EXPECT_EQ(executes[0].format, 17);
        EXPECT_EQ(executes[0].data, name);
        EXPECT_EQ(executes[1].format, 1);
        EXPECT_EQ(executes[1].data, "");
        // The reader stops right behind the goodbye byte and leaves what follows untaken.
        EXPECT_EQ(stream.substr(at), "ignored after goodbye");
    }
}

TEST(HandOffMessages, RefusedTopicEndsTheReading)
{
    MessageReader reader;
    std::vector<MessageReader::Execute> executes;
    const std::string stream = ConnectMessage("Other") + ExecuteMessage("x", 1, 17);
    // The execute is already in the buffer, but only the connect message is taken while the answer
    // is outstanding.
    EXPECT_EQ(reader.Feed(stream.data(), stream.size(), executes), ConnectMessage("Other").size());
    reader.Answer(false);
    // After the refusal even a well-formed message is left untouched: zero bytes taken and no
    // execute added.
    EXPECT_EQ(reader.Feed(stream.data(), stream.size(), executes), 0u);
    EXPECT_EQ(reader.GetState(), State::Rejected);
    EXPECT_TRUE(executes.empty());
}

// One bad message. It is sent either as the very first bytes or, when afterConnect is filled,
// behind an accepted connect, so a case fills just one of the two strings.
struct Broken
{
    // Becomes the last part of the test's name through the lambda at the instantiation, so it must
    // be unique and made of letters, digits or underscores.
    const char* name;
    std::string afterConnect; // empty: `bytes` replaces the connect message
    std::string bytes;
};

class BrokenMessageTest : public testing::TestWithParam<Broken>
{
};

// Every length is checked when its four bytes are in, before one byte of what it claims is
// kept, and an unknown code or format ends the reading.
TEST_P(BrokenMessageTest, IsRejectedAtOnce)
{
    MessageReader reader;
    std::vector<MessageReader::Execute> executes;
    std::string stream = GetParam().bytes;
    if (!GetParam().afterConnect.empty()) {
        const std::string connect = ConnectMessage(TOPIC);
        // The good connect has to be taken whole and accepted first, or the rejection below could
        // come from the wrong message.
        ASSERT_EQ(reader.Feed(connect.data(), connect.size(), executes), connect.size());
        reader.Answer(true);
        stream = GetParam().afterConnect;
    }
    // Followed by plenty of data, as a peer that means it would send.
    stream += std::string(1 << 16, 'x');
    const size_t taken = reader.Feed(stream.data(), stream.size(), executes);
    EXPECT_EQ(reader.GetState(), State::Rejected);
    EXPECT_FALSE(reader.Why().empty());
    // The longest header is 6 bytes: code, format and four of length. A topic header has 5, and a
    // bad code or format should end the reading sooner.
    EXPECT_LE(taken, 6u) << "read past the bad header";
    EXPECT_TRUE(executes.empty());
    // A rejected reader must not look as if it were still waiting for the rest of a message.
    EXPECT_FALSE(reader.InMessage());
}

// The length cases cover the extremes and the first value past each limit;
// LargestAllowedLengthsAreRead covers the limits themselves. Sizes must also suit the format: 3
// bytes are refused for 0x0d, which needs an even size, and 6 for 0x12, which needs a multiple of
// four. FormatCodeZero gives its length explicitly because the literal would otherwise end at the
// zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenMessageTest,
    testing::Values(Broken{"TopicOfTwoGigabytes", "", "\x0a" + U32(0x80000000u)},
                    Broken{"TopicOfFourGigabytes", "", "\x0a" + U32(0xffffffffu)},
                    Broken{"TopicOneByteTooLong", "", "\x0a" + U32(MAX_TOPIC_BYTES + 1)},
                    Broken{"FirstCodeNotConnect", "", "\x01\x11"},
                    Broken{"FirstCode255", "", "\xff"}, Broken{"Text", "", "hello"},
                    Broken{"FormatCode255", "\x01\xff", ""},
                    Broken{"FormatCodeZero", std::string("\x01\0", 2), ""},
                    Broken{"FormatCode19", "\x01\x13", ""}, Broken{"FormatCode21", "\x01\x15", ""},
                    Broken{"DataOfTwoGigabytes", "\x01\x11" + U32(0x80000000u), ""},
                    Broken{"DataOneByteTooLong", "\x01\x11" + U32(MAX_DATA_BYTES + 1), ""},
                    Broken{"Utf16OfOddSize", "\x01\x0d" + U32(3), ""},
                    Broken{"Utf32NotAMultipleOfFour", "\x01\x12" + U32(6), ""},
                    Broken{"SecondConnect", "\x0a", ""}, Broken{"Request", "\x02", ""},
                    Broken{"Poke", "\x03", ""}, Broken{"Code255", "\xff", ""}),
    [](const testing::TestParamInfo<Broken>& info) { return info.param.name; });

// The accepting side of the two OneByteTooLong cases: a limit moved by one in either direction
// fails here or there.
TEST(HandOffMessages, LargestAllowedLengthsAreRead)
{
    MessageReader reader;
    std::vector<MessageReader::Execute> executes;
    const std::string topic(MAX_TOPIC_BYTES, 't');
    const std::string data(MAX_DATA_BYTES, 'd');
    const std::string connect = ConnectMessage(topic);
    reader.Feed(connect.data(), connect.size(), executes);
    ASSERT_EQ(reader.GetState(), State::AwaitingAnswer);
    EXPECT_EQ(reader.Topic(), topic);
    reader.Answer(true);
    // Format 18 is the one that takes only multiples of four, so this also needs MAX_DATA_BYTES to
    // be divisible by four.
    const std::string execute = ExecuteMessage(data.data(), data.size(), 18);
    EXPECT_EQ(reader.Feed(execute.data(), execute.size(), executes), execute.size());
    ASSERT_EQ(executes.size(), 1u);
    EXPECT_EQ(executes[0].data, data);
    EXPECT_EQ(reader.GetState(), State::Connected);
}

// ---- Server and clients over a socket -----------------------------------------------------

class HandOffSocketTest : public testing::Test
{
protected:
    void SetUp() override { path = MakeTestSubdirectory("handoff") + "/service"; }

    // A server whose accepting and reading runs on its own thread, as the event loop would run
    // it; `executes` collects the data it received.
    void Serve(std::function<bool(const std::string&)> accept = nullptr)
    {
        server = std::make_unique<HandOffServerSocket>(
            [accept](HandOffServerSocket::ConnectionId, const std::string& topic) {
                // Without an accept function only TOPIC is let in.
                return accept ? accept(topic) : topic == TOPIC;
            },
            [this](const std::string& what) {
                // A report made during Dispatch comes on the loop thread, which holds the mutex
                // already; a plain mutex would deadlock there.
                std::lock_guard<std::recursive_mutex> lock(mutex);
                reports.push_back(what);
            });
        std::string error;
        // A failed ASSERT leaves only this helper, so the loop is not started on a server that
        // does not listen, but the calling test goes on.
        ASSERT_TRUE(server->Listen(path, error)) << error;
        StartLoop();
    }

    void StartLoop()
    {
        // Set before the thread starts, or the loop could see false and end at once.
        running = true;
        loop = std::thread([this] {
            std::deque<HandOffServerSocket::Event> events;
            while (running) {
                // One descriptor stands for new connections and for incoming data alike. The
                // timeout of 20 ms bounds how long StopLoop waits for the thread to see the flag.
                pollfd entry = {server->Descriptor(), POLLIN, 0};
                if (poll(&entry, 1, 20) <= 0)
                    continue;
                // Taken only once there is something to do, so a test can read the results while
                // the loop sits in poll.
                std::lock_guard<std::recursive_mutex> lock(mutex);
                server->Dispatch(events);
                for (auto& event : events) {
                    if (event.kind == HandOffServerSocket::Event::Kind::Execute)
                        executes.push_back(event.data);
                    else
                        ++closed;
                }
                // The deque is reused in the next round; without this its events would be counted
                // twice.
                events.clear();
            }
        });
    }

    void StopLoop()
    {
        // The flag must fall before the join, or the join would never return. The joinable check
        // lets this run when no loop was started and when it was stopped before.
        running = false;
        if (loop.joinable())
            loop.join();
    }

    // The thread uses the server, the mutex and the vectors, so it has to end before the fixture's
    // members are destroyed; destroying a joinable std::thread would also terminate the program.
    void TearDown() override { StopLoop(); }

    // Polls the condition every 5 ms with the mutex held, so a condition may read executes,
    // reports and closed without locking. The mutex is released for the sleep, which lets the loop
    // thread make progress.
    template <typename Condition>
    bool Eventually(Condition condition, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                if (condition())
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A last look after the deadline, for a result that came during the final sleep or when
        // this thread was scheduled late.
        return condition();
    }

    std::string path;
    std::unique_ptr<HandOffServerSocket> server;
    std::thread loop;
    std::atomic<bool> running{false};
    std::recursive_mutex mutex; // held while the server dispatches
    // This and the two members below are written by the loop thread under the mutex; a test locks
    // it to read them while the loop runs.
    std::vector<std::string> executes;
    std::vector<std::string> reports;
    int closed = 0;
};

TEST_F(HandOffSocketTest, SocketIsClosedToOthers)
{
    Serve();
    struct stat st = {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 077 covers the bits of group and others: none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(HandOffSocketTest, ClientDeliversAndSaysGoodbye)
{
    Serve();
    HandOffClientSocket client;
    // The first duration bounds the attempts to reach the service, the second the wait for its
    // answer, as the two Unreachable tests below show separately.
    ASSERT_EQ(client.Connect(path, TOPIC, 1s, 5s), HandOffClientSocket::Outcome::Connected);
    const std::string name = "/presets/a.mvl";
    EXPECT_TRUE(client.Execute(name.c_str(), name.size() + 1, 17));
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
    // The goodbye follows the execute on the same connection, so once the close is counted the
    // data has been handled too.
    EXPECT_TRUE(Eventually([&] { return closed == 1; }, 5s));
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ASSERT_EQ(executes.size(), 1u);
    // The NUL counts as data and must arrive with the name.
    EXPECT_EQ(executes[0], name + std::string(1, '\0'));
    EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST_F(HandOffSocketTest, RefusedTopicIsTold)
{
    Serve([](const std::string&) { return false; });
    HandOffClientSocket client;
    // Refused differs from Unreachable: here a server was there and said no.
    EXPECT_EQ(client.Connect(path, TOPIC, 1s, 5s), HandOffClientSocket::Outcome::Refused);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(HandOffSocketTest, NobodyThereIsUnreachableAfterTheRetryTime)
{
    // SetUp only makes the folder, so nothing stands at the path and each attempt fails quickly;
    // the time spent is the retrying.
    HandOffClientSocket client;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Connect(path, TOPIC, 300ms, 5s), HandOffClientSocket::Outcome::Unreachable);
    const auto took = std::chrono::steady_clock::now() - started;
    // Slightly under the 300 ms asked for, to leave room for timing; an immediate failure would
    // still be caught.
    EXPECT_GE(took, 250ms) << "it gave up without trying again";
    EXPECT_LT(took, 3s);
}

TEST_F(HandOffSocketTest, ServerThatNeverAnswersIsUnreachable)
{
    // Listens but never accepts: the connection sits in the queue.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is kept back, so the copied path stays terminated.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    HandOffClientSocket client;
    const auto started = std::chrono::steady_clock::now();
    // The connect itself succeeds through the listen queue, so it is the 300 ms answer limit that
    // must end this, well before the 3 s checked below.
    EXPECT_EQ(client.Connect(path, TOPIC, 1s, 300ms), HandOffClientSocket::Outcome::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    close(fd);
}

TEST_F(HandOffSocketTest, ServiceThatAppearsLateIsReached)
{
    // The first instance holds its lock a moment before its socket exists.
    std::thread late([&] {
        std::this_thread::sleep_for(200ms);
        Serve();
    });
    HandOffClientSocket client;
    const auto outcome = client.Connect(path, TOPIC, 5s, 5s);
    // Joined before the test ends, because TearDown uses the loop that this thread starts.
    late.join();
    EXPECT_EQ(outcome, HandOffClientSocket::Outcome::Connected);
}

TEST_F(HandOffSocketTest, FullQueueIsWaitedFor)
{
    std::string error;
    // Built by hand instead of with Serve, which would start the loop and empty the queue.
    server = std::make_unique<HandOffServerSocket>(
        [](HandOffServerSocket::ConnectionId, const std::string&) { return true; });
    ASSERT_TRUE(server->Listen(path, error)) << error;
    // Nobody serves yet: fill the queue until the kernel turns connections away.
    std::vector<int> queued;
    // The bound ends the loop on a system whose queue never fills; the ASSERT below then stops the
    // test, since there would be no full queue to wait for.
    for (int i = 0; i < 4 * HandOffServerSocket::BACKLOG; ++i) {
        // Non-blocking, so that a full queue shows as EAGAIN; a blocking connect would hang here
        // with nobody accepting.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    EXPECT_GE(queued.size(), size_t(HandOffServerSocket::BACKLOG))
        << "the queue is sized for bursts";
    // Checked before the thread below exists: returning from the test with a joinable thread would
    // terminate the program.
    ASSERT_LT(queued.size(), size_t(4 * HandOffServerSocket::BACKLOG));

    // The server gets going while the client retries.
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        // The queued peers hang up first, so the server finds dead connections ahead of the client
        // and must get past them to reach it.
        for (int fd : queued)
            close(fd);
        StartLoop();
    });
    HandOffClientSocket client;
    // The 5 s of retrying leave ample room for the 200 ms before anyone serves.
    const auto outcome = client.Connect(path, TOPIC, 5s, 5s);
    later.join();
    EXPECT_EQ(outcome, HandOffClientSocket::Outcome::Connected);
}

TEST_F(HandOffSocketTest, BurstOfClientsAllDeliver)
{
    Serve();
    constexpr int CLIENTS = 60;
    std::vector<std::thread> clients;
    std::atomic<int> delivered{0};
    // The index is captured by value: the loop changes it while the threads run, and each needs
    // its own name.
    for (int i = 0; i < CLIENTS; ++i)
        clients.emplace_back([&, i] {
            HandOffClientSocket client;
            if (client.Connect(path, TOPIC, 3s, 10s) != HandOffClientSocket::Outcome::Connected)
                return;
            const std::string name = "/presets/" + std::to_string(i) + ".mvl";
            // Counts what the clients could send; whether it arrived is checked separately on the
            // server's side.
            if (client.Execute(name.data(), name.size(), 17))
                ++delivered;
            client.Disconnect();
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(delivered, CLIENTS);
    // The clients may finish before the server has read everything, so the count is waited for.
    EXPECT_TRUE(Eventually([&] { return executes.size() == size_t(CLIENTS); }, 10s))
        << executes.size();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::sort(executes.begin(), executes.end());
    // Sorting puts equal names side by side, and unique returns the end only when there are none.
    // With 60 entries this means that no name came twice in place of a lost one.
    EXPECT_EQ(std::unique(executes.begin(), executes.end()), executes.end());
}

TEST_F(HandOffSocketTest, OldestConnectionGoesWhenTooManyAreOpen)
{
    Serve();
    // Keeps the clients alive and connected without sending, so that the server's table stays
    // full.
    std::vector<std::unique_ptr<HandOffClientSocket>> idle;
    for (size_t i = 0; i < HandOffServerSocket::MAX_CONNECTIONS; ++i) {
        idle.push_back(std::make_unique<HandOffClientSocket>());
        ASSERT_EQ(idle.back()->Connect(path, TOPIC, 1s, 5s),
                  HandOffClientSocket::Outcome::Connected);
    }
    // One connection more than the limit: it must be accepted, at the cost of exactly one of the
    // idle ones.
    HandOffClientSocket late;
    ASSERT_EQ(late.Connect(path, TOPIC, 1s, 5s), HandOffClientSocket::Outcome::Connected);
    EXPECT_TRUE(Eventually([&] { return closed == 1; }, 5s));
    // The count must settle at the limit, with the late client taking the freed place.
    EXPECT_TRUE(Eventually(
        [&] { return server->ConnectionCount() == HandOffServerSocket::MAX_CONNECTIONS; }, 5s));
    // The late one is served.
    EXPECT_TRUE(late.Execute("x", 1, 17));
    EXPECT_TRUE(Eventually([&] { return executes.size() == 1; }, 5s));
}

TEST_F(HandOffSocketTest, HostilePeerIsDroppedAndReported)
{
    Serve();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // 21 bytes that claim a topic of 2 GB.
    const std::string hostile = "\x0a" + U32(0x80000000u) + "MVLMidiBreathCtr";
    ASSERT_EQ(hostile.size(), 21u);
    // With MSG_NOSIGNAL a connection closed early gives an error here instead of a SIGPIPE that
    // ends the test program.
    ASSERT_EQ(send(fd, hostile.data(), hostile.size(), MSG_NOSIGNAL), 21);
    char answer[8];
    pollfd entry = {fd, POLLIN, 0};
    // Each recv waits behind a poll of at most 5 s, so a silent server fails the test instead of
    // hanging it.
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    // The buffer has room for 8 bytes, so a result of 1 shows that the refusal is a single byte.
    EXPECT_EQ(recv(fd, answer, sizeof(answer), 0), 1);
    EXPECT_EQ(answer[0], char(FAIL));
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    EXPECT_EQ(recv(fd, answer, sizeof(answer), 0), 0) << "the connection is closed";
    close(fd);
    EXPECT_TRUE(Eventually([&] { return !reports.empty(); }, 5s));
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // 2147483648 is 0x80000000 in decimal: the report has to name the length that was claimed.
    EXPECT_NE(reports[0].find("2147483648"), std::string::npos) << reports[0];
}

} // namespace
