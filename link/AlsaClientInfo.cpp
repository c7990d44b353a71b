#include "link/AlsaClientInfo.h"

#include <alsa/asoundlib.h>

namespace {
class AlsaSequencerClientInfo : public AlsaClientInfo
{
public:
    AlsaSequencerClientInfo()
    {
        // Non-blocking: a query must never wait on the sequencer.
        if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            sequencer = nullptr;
    }
    ~AlsaSequencerClientInfo() override
    {
        if (sequencer != nullptr)
            snd_seq_close(sequencer);
    }
    AlsaSequencerClientInfo(const AlsaSequencerClientInfo&) = delete;
    AlsaSequencerClientInfo& operator=(const AlsaSequencerClientInfo&) = delete;

    AlsaClient client(int number) override
    {
        AlsaClient result;
        if (sequencer == nullptr || number < 0)
            return result;
        snd_seq_client_info_t* info = nullptr;
        if (snd_seq_client_info_malloc(&info) < 0)
            return result;
        if (snd_seq_get_any_client_info(sequencer, number, info) >= 0) {
            switch (snd_seq_client_info_get_type(info)) {
            case SND_SEQ_KERNEL_CLIENT:
                result.type = AlsaClientType::Kernel;
                result.card = snd_seq_client_info_get_card(info);
                break;
            case SND_SEQ_USER_CLIENT:
                result.type = AlsaClientType::User;
                break;
            default:
                break;
            }
            if (result.type != AlsaClientType::Unknown) {
                const char* name = snd_seq_client_info_get_name(info);
                result.name = name != nullptr ? name : "";
            }
        }
        snd_seq_client_info_free(info);
        return result;
    }

private:
    snd_seq_t* sequencer = nullptr;
};
} // namespace

std::unique_ptr<AlsaClientInfo> OpenAlsaClientInfo()
{
    return std::make_unique<AlsaSequencerClientInfo>();
}
