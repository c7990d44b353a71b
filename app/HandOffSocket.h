// The single-instance hand-off's transport, without any GUI: the toolkit's IPC protocol over a
// Unix-domain socket, for the messages the program uses, so that a start of this build meets a
// running instance of any build before it.
//
// On the wire (integers little-endian):
//   client: CONNECT (10), topic length (u32), topic bytes
//   server: CONNECT (10) when it accepts the topic, FAIL (9) when it refuses
//   client: EXECUTE (1), format (u8), data length (u32), data; any number of times
//   client: DISCONNECT (11), then it closes
// Every length read from the socket is bounded, an unknown code or format ends that connection,
// and a connection that stalls is dropped: a peer can neither make the server allocate what it
// claims nor hold it up.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace handoff {

// Message codes of the toolkit's IPC protocol.
enum Code : std::uint8_t
{
    EXECUTE = 1,
    REQUEST = 2,
    POKE = 3,
    ADVISE_START = 4,
    ADVISE_REQUEST = 5,
    ADVISE = 6,
    ADVISE_STOP = 7,
    REQUEST_REPLY = 8,
    FAIL = 9,
    CONNECT = 10,
    DISCONNECT = 11,
};

// The longest topic and execute data the server takes. The topic is a short name; the data is a
// file name, at most a path's length even as UTF-32.
constexpr std::uint32_t MAX_TOPIC_BYTES = 1024;
constexpr std::uint32_t MAX_DATA_BYTES = 4 * 4096;

// True for the data formats the toolkit defines (its wxIPCFormat values).
bool IsKnownFormat(std::uint8_t format);

// The bytes of a CONNECT and an EXECUTE message.
std::string ConnectMessage(const std::string& topic);
std::string ExecuteMessage(const void* data, std::size_t size, std::uint8_t format);

// Reads one connection's messages as they arrive, in pieces of any size.
class MessageReader
{
public:
    enum class State
    {
        AwaitingConnect, // nothing or part of the CONNECT message so far
        AwaitingAnswer,  // the topic is complete: the owner accepts or refuses it
        Connected,       // accepted: EXECUTE and DISCONNECT messages follow
        Disconnected,    // the peer said goodbye
        Rejected,        // the peer broke the protocol; `why` says how
    };
    struct Execute
    {
        std::uint8_t format = 0;
        std::string data;
    };

    // Takes the next bytes. Completed EXECUTE messages are added to `executes`. Stops taking
    // bytes once it is awaiting an answer, disconnected or rejected; returns the number taken.
    std::size_t Feed(const char* bytes, std::size_t size, std::vector<Execute>& executes);
    // The owner's answer to the topic.
    void Answer(bool accepted) { state = accepted ? State::Connected : State::Rejected; }

    State GetState() const { return state; }
    const std::string& Topic() const { return topic; }
    const std::string& Why() const { return why; }
    // True when part of a message has arrived and the rest has not.
    bool InMessage() const { return !pending.empty(); }

private:
    void Reject(const std::string& reason);

    State state = State::AwaitingConnect;
    std::string pending; // the current message's bytes so far, never more than one message
    std::string topic;
    std::string why;
};

// The first instance's side: a listening socket and the connections it accepted. Owned and driven
// by one thread; nothing here blocks.
class HandOffServerSocket
{
public:
    using ConnectionId = std::uint64_t;

    struct Event
    {
        enum class Kind
        {
            Execute, // `format` and `data` of an EXECUTE message
            Closed,  // the connection is gone (disconnected, broken or dropped)
        };
        Kind kind;
        ConnectionId id;
        std::uint8_t format = 0;
        std::string data;
    };

    // Decides on a topic: true accepts the connection.
    using AcceptTopic = std::function<bool(ConnectionId id, const std::string& topic)>;
    // Told why a connection was dropped (for a debug line).
    using Report = std::function<void(const std::string& what)>;

    explicit HandOffServerSocket(AcceptTopic acceptTopic, Report report = nullptr);
    ~HandOffServerSocket();
    HandOffServerSocket(const HandOffServerSocket&) = delete;
    HandOffServerSocket& operator=(const HandOffServerSocket&) = delete;

    // Listens at `path`, which must not exist (the caller clears a stale socket), with the socket
    // closed to everybody but this user. False, with `error` set, when that fails.
    bool Listen(const std::string& path, std::string& error);

    // A descriptor that turns readable when something waits: the event loop watches it.
    int Descriptor() const { return pollFd; }
    // Accepts waiting connections and reads what has arrived, without waiting; answers topics
    // through AcceptTopic and appends executes and closings, in the order they happened, to
    // `events`.
    void Dispatch(std::deque<Event>& events);

    std::size_t ConnectionCount() const;

    // Connections are dropped when they take longer than this from their start to their
    // disconnect, and when more than MAX_CONNECTIONS are open (the oldest goes).
    static constexpr std::chrono::seconds STALL_LIMIT{10};
    static constexpr std::size_t MAX_CONNECTIONS = 64;
    // The listen queue: room for a file manager that starts the program for many files at once.
    static constexpr int BACKLOG = 128;

private:
    struct Connection;
    void AcceptWaiting(std::deque<Event>& events);
    void Read(Connection& connection, std::deque<Event>& events);
    void Close(ConnectionId id, std::deque<Event>& events, const std::string& why);
    void DropStalled(std::deque<Event>& events);

    AcceptTopic acceptTopic;
    Report report;
    int listenFd = -1;
    int pollFd = -1;
    ConnectionId nextId = 1;
    std::vector<std::unique_ptr<Connection>> connections;
};

// A second instance's side: one connection to the first instance's socket.
class HandOffClientSocket
{
public:
    // Waits up to `timeout` until `fd` is ready for `events` (poll(2) flags); with fd -1 it only
    // lets the time pass. True when it is ready.
    using Wait = std::function<bool(int fd, short events, std::chrono::milliseconds timeout)>;
    static bool PollWait(int fd, short events, std::chrono::milliseconds timeout);

    enum class Outcome
    {
        Connected,
        Refused,     // the server answered and refused the topic
        Unreachable, // nobody to connect to, or no answer in time
    };

    explicit HandOffClientSocket(Wait wait = PollWait) : wait(std::move(wait)) {}
    ~HandOffClientSocket();
    HandOffClientSocket(const HandOffClientSocket&) = delete;
    HandOffClientSocket& operator=(const HandOffClientSocket&) = delete;

    // Connects to the socket at `path` and offers `topic`. A socket that is missing, refuses
    // connections or whose queue is full is tried again, a little later each time, for up to
    // `retryFor`; once connected, the server's answer is awaited for up to `answerWithin`.
    Outcome Connect(const std::string& path, const std::string& topic,
                    std::chrono::milliseconds retryFor, std::chrono::milliseconds answerWithin);
    bool Execute(const void* data, std::size_t size, std::uint8_t format);
    // Says goodbye and closes. Harmless when not connected.
    void Disconnect();
    bool IsConnected() const { return fd >= 0; }

private:
    bool SendAll(const std::string& bytes);

    Wait wait;
    int fd = -1;
};

} // namespace handoff
