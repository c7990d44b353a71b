// What the ALSA sequencer knows about one of its clients: whether the kernel or a program runs it,
// the sound card it belongs to and its name. The only place that talks to the sequencer, behind a
// small interface so that device identity can be worked out from client information a test gives.
#pragma once

#include <memory>
#include <string>

enum class AlsaClientType
{
    Unknown, // no such client, or the sequencer cannot be opened
    Kernel,
    User,
};

struct AlsaClient
{
    AlsaClientType type = AlsaClientType::Unknown;
    int card = -1; // sound card of a kernel client; -1 for none
    std::string name;
};

class AlsaClientInfo
{
public:
    virtual ~AlsaClientInfo() = default;
    virtual AlsaClient client(int number) = 0;
};

// The system's sequencer, opened non-blocking for the life of the object. When it cannot be
// opened (no sound support, no permission) every client is unknown.
std::unique_ptr<AlsaClientInfo> OpenAlsaClientInfo();

// The same, through a sequencer connection the caller keeps open for longer than the result.
typedef struct _snd_seq snd_seq_t;
std::unique_ptr<AlsaClientInfo> AlsaClientInfoOf(snd_seq_t* sequencer);

// The sequencer's announcements of clients and ports coming and going, heard on a thread of its
// own that sleeps in poll() until one comes: `changed(userData)` is called there for each. Ends
// when destroyed. Null when the sequencer cannot be opened.
class AlsaAnnouncements
{
public:
    virtual ~AlsaAnnouncements() = default;
};
std::unique_ptr<AlsaAnnouncements> HearAlsaAnnouncements(void (*changed)(void*), void* userData);
