/*
 * Moves hand-off messages between one client and a server that holds many connections, without a
 * thread on either side. Once Listen has succeeded, each Dispatch drops overdue connections,
 * accepts new ones and feeds received bytes to the connection's MessageReader, which cuts them
 * into messages. Topics are decided at once through a callback, while executes and closings are
 * queued as events in the caller's deque. On the client, Connect has to send the topic and get the
 * one-byte answer before Execute can send data. The server refers to connections by id, because
 * closing one destroys its object.
 */
#include "app/HandOffSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace handoff {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Formats the checks need by name: the first two tie the data length to a character size, and the
// last lies apart from the range that starts at 1.
constexpr std::uint8_t FORMAT_UTF16TEXT = 13;
constexpr std::uint8_t FORMAT_UTF32TEXT = 18;
constexpr std::uint8_t FORMAT_PRIVATE = 20;

// A slow peer gets this long for each piece of a message we send it.
constexpr milliseconds SEND_PATIENCE{5000};

// The caller makes sure that four bytes exist from `at` on. Going from the last byte to the first
// puts the lowest byte at the bottom: 04 01 00 00 gives 260. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended into the higher bits.
std::uint32_t ReadU32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The inverse of ReadU32, lowest byte first whatever the machine's own byte order: 260 becomes 04
// 01 00 00.
void AppendU32(std::string& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool AddressOf(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The name needs room for its terminating zero, which the zero-filled structure supplies. With
    // the 108 bytes Linux gives sun_path, 107 characters fit and 108 are refused instead of being
    // cut to another name.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    path.copy(address.sun_path, path.size());
    return true;
}

// Clamped at zero because poll takes a negative timeout as "wait forever". Fractions are cut off,
// so less than one millisecond counts as none left.
milliseconds Left(Clock::time_point deadline)
{
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// The peer must be this user: the socket's folder already keeps others out.
bool PeerIsThisUser(int fd)
{
    // The kernel fills this in from the connecting process, so the peer cannot choose it. A failed
    // query counts as another user.
    ucred credentials = {};
    socklen_t length = sizeof(credentials);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == geteuid();
}

// Never waits, and MSG_NOSIGNAL turns a peer that has gone into an ignored error instead of a
// SIGPIPE that would end the program.
void SendByte(int fd, std::uint8_t byte)
{
    // A fresh connection always has room for one byte; a peer that does not read loses it.
    [[maybe_unused]] const ssize_t sent = send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

// Accepts 1 to 18 and 20; 0, 19 and everything above 20 are unknown, and Feed rejects a message
// that carries them.
bool IsKnownFormat(std::uint8_t format)
{
    return (format >= 1 && format <= FORMAT_UTF32TEXT) || format == FORMAT_PRIVATE;
}

// A topic "abc" becomes 0A 03 00 00 00 followed by its three letters. The length is not checked
// here; the reading side rejects more than MAX_TOPIC_BYTES.
std::string ConnectMessage(const std::string& topic)
{
    std::string bytes(1, static_cast<char>(CONNECT));
    AppendU32(bytes, static_cast<std::uint32_t>(topic.size()));
    return bytes + topic;
}

std::string ExecuteMessage(const void* data, std::size_t size, std::uint8_t format)
{
    // The braces list the characters themselves, code then format. Two bytes "hi" in format 1 give
    // 01 01 02 00 00 00 68 69.
    std::string bytes{static_cast<char>(EXECUTE), static_cast<char>(format)};
    AppendU32(bytes, static_cast<std::uint32_t>(size));
    bytes.append(static_cast<const char*>(data), size);
    return bytes;
}

// ---- MessageReader -------------------------------------------------------------------------

void MessageReader::Reject(const std::string& reason)
{
    state = State::Rejected;
    why = reason;
    pending.clear();
}

// Works on one message at a time: `pending` grows to the next point where something can be
// checked, and is cleared when the message is complete. Because state and `pending` outlive the
// call, a message may be split anywhere, even inside its length.
std::size_t MessageReader::Feed(const char* bytes, std::size_t size, std::vector<Execute>& executes)
{
    std::size_t taken = 0;
    while (taken < size && (state == State::AwaitingConnect || state == State::Connected)) {
        // How long the current message is as far as its bytes so far tell. Each length is
        // checked (below) as soon as it is complete, before anything of the size it claims is
        // taken.
        std::size_t wanted = 0;
        // The header is code plus length, 5 bytes; a topic of 3 bytes then makes 8. `wanted` stays
        // above pending.size(), since complete messages are cleared and bad ones rejected, so the
        // subtraction below cannot wrap and each pass takes at least one byte.
        if (state == State::AwaitingConnect)
            wanted = pending.size() < 5 ? 5 : 5 + std::size_t(ReadU32(pending, 1));
        else if (pending.empty())
            wanted = 1;
        else if (std::uint8_t(pending[0]) == DISCONNECT)
            wanted = 1;
        else
            wanted = pending.size() < 2   ? 2
                     : pending.size() < 6 ? 6
                                          : 6 + std::size_t(ReadU32(pending, 2));
        // Stops at the end of this message even when more bytes are at hand; those belong to the
        // next one.
        const std::size_t piece = std::min(wanted - pending.size(), size - taken);
        pending.append(bytes + taken, piece);
        taken += piece;

        if (state == State::AwaitingConnect) {
            const auto code = std::uint8_t(pending[0]);
            if (code != CONNECT) {
                Reject("expected a connect message, got code " + std::to_string(code));
                break;
            }
            if (pending.size() < 5)
                continue;
            const std::uint32_t length = ReadU32(pending, 1);
            if (length > MAX_TOPIC_BYTES) {
                Reject("a topic of " + std::to_string(length) + " bytes");
                break;
            }
            // An empty topic is complete with its header, at 5 bytes. The new state ends the loop,
            // so that nothing after the topic is read before the owner has answered.
            if (pending.size() == 5 + std::size_t(length)) {
                topic = pending.substr(5);
                pending.clear();
                state = State::AwaitingAnswer;
            }
            continue;
        }

        const auto code = std::uint8_t(pending[0]);
        // This message is its code alone. Bytes that follow it are left untaken.
        if (code == DISCONNECT) {
            pending.clear();
            state = State::Disconnected;
            break;
        }
        if (code != EXECUTE) {
            Reject("unexpected message code " + std::to_string(code));
            break;
        }
        // The code has been checked by now, but the format byte may still be on its way.
        if (pending.size() < 2)
            continue;
        const auto format = std::uint8_t(pending[1]);
        if (!IsKnownFormat(format)) {
            Reject("unknown data format " + std::to_string(format));
            break;
        }
        if (pending.size() < 6)
            continue;
        const std::uint32_t length = ReadU32(pending, 2);
        const std::uint32_t unit = format == FORMAT_UTF16TEXT   ? 2
                                   : format == FORMAT_UTF32TEXT ? 4
                                                                : 1;
        // Text has to hold whole characters: 5 bytes of UTF-16 leave a remainder of 1, and 6 bytes
        // of UTF-32 one of 2, so both are rejected. Zero passes, and gives an execute with empty
        // data.
        if (length > MAX_DATA_BYTES || length % unit != 0) {
            Reject("execute data of " + std::to_string(length) + " bytes in format " +
                   std::to_string(format));
            break;
        }
        if (pending.size() == 6 + std::size_t(length)) {
            executes.push_back({format, pending.substr(6)});
            pending.clear();
        }
    }
    return taken;
}

// ---- HandOffServerSocket -------------------------------------------------------------------

struct HandOffServerSocket::Connection
{
    // Also the epoll tag of the connection. Ids are not reused, unlike descriptors, so an old
    // event cannot be taken for a newer connection's.
    ConnectionId id;
    // Owned, but not closed when this structure is destroyed: Close and the server's destructor do
    // that.
    int fd;
    // Set once on accepting and not renewed by traffic, so the stall limit covers the whole
    // connection.
    Clock::time_point started;
    MessageReader reader;
};

// `acceptTopic` has to be callable, as Read calls it unchecked; `report` may be empty and is
// tested before each use.
HandOffServerSocket::HandOffServerSocket(AcceptTopic acceptTopic, Report report)
    : acceptTopic(std::move(acceptTopic)), report(std::move(report))
{
}

// Appends no Closed events and leaves the socket file in place; removing it is up to the owner.
HandOffServerSocket::~HandOffServerSocket()
{
    for (const auto& connection : connections)
        close(connection->fd);
    if (listenFd >= 0)
        close(listenFd);
    if (pollFd >= 0)
        close(pollFd);
}

// The members are set only at the end, so after a failure the object is as before and Listen can
// be called again.
bool HandOffServerSocket::Listen(const std::string& path, std::string& error)
{
    sockaddr_un address;
    if (listenFd >= 0) {
        error = "already listening";
        return false;
    }
    if (!AddressOf(path, address)) {
        error = "the socket name does not fit";
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    // Nobody but this user may connect; the folder says so too.
    const mode_t oldMask = umask(077);
    const bool bound =
        fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    umask(oldMask);
    epoll_event watch = {};
    watch.events = EPOLLIN;
    watch.data.u64 = 0; // the listening socket; connections count from 1
    if (!bound || listen(fd, BACKLOG) != 0 || epoll < 0 ||
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) {
        // Taken before the clean-up, whose calls may change errno.
        error = std::strerror(errno);
        // Removes the file only if this call made it. When bind fails because the name exists,
        // that file belongs to somebody else.
        if (bound)
            unlink(path.c_str());
        if (fd >= 0)
            close(fd);
        if (epoll >= 0)
            close(epoll);
        return false;
    }
    listenFd = fd;
    pollFd = epoll;
    return true;
}

// Counts from accepting on, so connections whose topic is not yet answered are included.
std::size_t HandOffServerSocket::ConnectionCount() const
{
    return connections.size();
}

void HandOffServerSocket::Dispatch(std::deque<Event>& events)
{
    if (pollFd < 0)
        return;
    // Comes first, so an overdue connection is dropped even if it has just sent something.
    DropStalled(events);
    epoll_event ready[32];
    // The timeout of 0 makes this a mere look. Descriptors beyond the 32 stay ready for the next
    // call, and a failure returns -1, which skips the loop.
    const int count = epoll_wait(pollFd, ready, 32, 0);
    for (int i = 0; i < count; ++i) {
        const ConnectionId id = ready[i].data.u64;
        if (id == 0) {
            AcceptWaiting(events);
            continue;
        }
        // The connection may be gone already, dropped for a newer one earlier in this same batch,
        // so its event is then passed over.
        const auto found = std::find_if(connections.begin(), connections.end(),
                                        [id](const auto& c) { return c->id == id; });
        if (found != connections.end())
            Read(**found, events);
    }
}

void HandOffServerSocket::AcceptWaiting(std::deque<Event>& events)
{
    // A bounded number at a time: the rest wait in the queue for the next round.
    for (int n = 0; n < BACKLOG; ++n) {
        // An empty queue also ends here, with EAGAIN, since the listening socket does not block.
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!PeerIsThisUser(fd)) {
            close(fd);
            if (report)
                report("a connection from another user was refused");
            continue;
        }
        // New connections are added at the back, so the front is the oldest. It goes before the
        // new one is added, which keeps the count within the limit.
        if (connections.size() >= MAX_CONNECTIONS)
            Close(connections.front()->id, events, "too many connections: the oldest was dropped");
        auto connection = std::make_unique<Connection>();
        connection->id = nextId++;
        connection->fd = fd;
        connection->started = Clock::now();
        epoll_event watch = {};
        watch.events = EPOLLIN | EPOLLRDHUP;
        watch.data.u64 = connection->id;
        if (epoll_ctl(pollFd, EPOLL_CTL_ADD, fd, &watch) != 0) {
            close(fd);
            continue;
        }
        connections.push_back(std::move(connection));
    }
}

void HandOffServerSocket::Read(Connection& connection, std::deque<Event>& events)
{
    // Copied because Close destroys `connection`; each path that calls Close returns without
    // touching it again.
    const ConnectionId id = connection.id;
    char buffer[4096];
    std::vector<MessageReader::Execute> executes;
    // A bounded amount per round, so that one busy peer cannot hold up the event loop.
    for (std::size_t round = 0; round < 16; ++round) {
        const ssize_t got = recv(connection.fd, buffer, sizeof(buffer), 0);
        if (got == 0) {
            Close(id, events,
                  connection.reader.InMessage() ||
                          connection.reader.GetState() == MessageReader::State::AwaitingConnect
                      ? "the connection ended in the middle of a message"
                      : "");
            return;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Close(id, events, std::string("reading failed: ") + std::strerror(errno));
            return;
        }
        std::size_t used = 0;
        // One read may hold several steps, such as a CONNECT and the EXECUTE sent right after it.
        // Feed stops after the topic, the answer is given below, and the next pass takes the rest.
        while (used < std::size_t(got)) {
            // The data of earlier executes has been moved out, and they would be queued a second
            // time.
            executes.clear();
            used += connection.reader.Feed(buffer + used, std::size_t(got) - used, executes);
            for (auto& execute : executes)
                events.push_back(
                    {Event::Kind::Execute, id, execute.format, std::move(execute.data)});
            switch (connection.reader.GetState()) {
            case MessageReader::State::AwaitingAnswer: {
                const bool accepted = acceptTopic(id, connection.reader.Topic());
                SendByte(connection.fd, accepted ? CONNECT : FAIL);
                connection.reader.Answer(accepted);
                if (!accepted) {
                    // With an empty reason nothing is reported, but the Closed event is still
                    // queued.
                    Close(id, events, "");
                    return;
                }
                break;
            }
            case MessageReader::State::Disconnected:
                Close(id, events, "");
                return;
            case MessageReader::State::Rejected: {
                SendByte(connection.fd, FAIL);
                const std::string why = connection.reader.Why(); // Close ends `connection`
                Close(id, events, why);
                return;
            }
            case MessageReader::State::AwaitingConnect:
            case MessageReader::State::Connected:
                break;
            }
        }
    }
}

// Every end of a connection while the server runs passes through here, which gives one Closed
// event for each id; an unknown id does nothing. Executes read earlier are already in the queue,
// so they come before it.
void HandOffServerSocket::Close(ConnectionId id, std::deque<Event>& events, const std::string& why)
{
    const auto found = std::find_if(connections.begin(), connections.end(),
                                    [id](const auto& c) { return c->id == id; });
    if (found == connections.end())
        return;
    epoll_ctl(pollFd, EPOLL_CTL_DEL, (*found)->fd, nullptr);
    close((*found)->fd);
    connections.erase(found);
    events.push_back({Event::Kind::Closed, id, 0, std::string()});
    if (!why.empty() && report)
        report("hand-off connection dropped: " + why);
}

void HandOffServerSocket::DropStalled(std::deque<Event>& events)
{
    const auto now = Clock::now();
    // The ids are gathered first because Close erases from `connections`, which would upset a loop
    // running over it.
    std::vector<ConnectionId> stalled;
    for (const auto& connection : connections)
        if (now - connection->started > STALL_LIMIT)
            stalled.push_back(connection->id);
    for (const ConnectionId id : stalled)
        Close(id, events, "it stalled");
}

// ---- HandOffClientSocket -------------------------------------------------------------------

bool HandOffClientSocket::PollWait(int fd, short events, milliseconds timeout)
{
    // A fixed end, so that signals interrupting poll do not stretch the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entry = {fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(Left(deadline).count()));
        // An error or hang-up on the descriptor counts as ready too; the caller's next send or
        // recv then tells which.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

HandOffClientSocket::~HandOffClientSocket()
{
    if (fd >= 0)
        close(fd);
}

HandOffClientSocket::Outcome HandOffClientSocket::Connect(const std::string& path,
                                                          const std::string& topic,
                                                          milliseconds retryFor,
                                                          milliseconds answerWithin)
{
    Disconnect();
    sockaddr_un address;
    if (!AddressOf(path, address))
        return Outcome::Unreachable;
    const auto giveUp = Clock::now() + retryFor;
    // Doubles up to its cap: 10, 20, 40, 80, 160, then 250 ms. With a `retryFor` of zero there is
    // one attempt and no pause.
    milliseconds pause{10};
    for (;;) {
        // Each attempt gets a new socket; the failed one is closed below.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Outcome::Unreachable;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        // Kept because the calls below, close among them, can change errno before it is judged.
        const int error = errno;
        if (error == EINPROGRESS && wait(fd, POLLOUT, Left(giveUp))) {
            int pendingError = 0;
            socklen_t length = sizeof(pendingError);
            // Being writable only says that the attempt has ended; SO_ERROR says whether it
            // succeeded.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pendingError, &length) == 0 &&
                pendingError == 0)
                break;
        }
        close(fd);
        fd = -1;
        // Missing: the first instance is still setting up its service. Refused or full: it is
        // gone, or it has many starts to answer at once.
        const bool worthAnotherTry = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
        if (!worthAnotherTry || Left(giveUp) == milliseconds(0))
            return Outcome::Unreachable;
        wait(-1, 0, std::min(pause, Left(giveUp)));
        pause = std::min(pause * 2, milliseconds(250));
    }

    if (!SendAll(ConnectMessage(topic))) {
        Disconnect();
        return Outcome::Unreachable;
    }
    // Fixed before the loop, so wake-ups that bring no byte do not extend the time.
    const auto answerBy = Clock::now() + answerWithin;
    std::uint8_t answer = 0;
    ssize_t got = -1;
    while (got < 0) {
        if (!wait(fd, POLLIN, Left(answerBy))) {
            Disconnect();
            return Outcome::Unreachable;
        }
        got = recv(fd, &answer, 1, 0);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
    }
    // Anything but a CONNECT byte is a refusal: FAIL, a connection closed without an answer (0
    // bytes read) or a read error. Silence until the time is up was reported as Unreachable above.
    if (got == 1 && answer == CONNECT)
        return Outcome::Connected;
    close(fd);
    fd = -1;
    return Outcome::Refused;
}

// send may take part of the bytes, so `sent` marks where to go on. The patience starts anew with
// each wait, so a long message to a slow but moving peer can take longer in total.
bool HandOffClientSocket::SendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(fd, POLLOUT, SEND_PATIENCE))
            continue;
        return false;
    }
    return true;
}

// True means the bytes were handed to the socket, not that the server acted on them: the protocol
// has no reply to an EXECUTE.
bool HandOffClientSocket::Execute(const void* data, std::size_t size, std::uint8_t format)
{
    return fd >= 0 && SendAll(ExecuteMessage(data, size, format));
}

void HandOffClientSocket::Disconnect()
{
    if (fd < 0)
        return;
    SendByte(fd, DISCONNECT);
    close(fd);
    // Marks the object as unconnected, which makes a second call or the destructor harmless and
    // lets Connect start again.
    fd = -1;
}

} // namespace handoff
