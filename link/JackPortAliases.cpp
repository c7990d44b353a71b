#include "link/JackPortAliases.h"

#include <jack/jack.h>

namespace {
// The aliases of the port `portName` as `client` sees it.
std::vector<std::string> AliasesOf(jack_client_t* client, const std::string& portName)
{
    // JACK 2 answers an empty name with one of its own ports: take only the port asked for.
    const jack_port_t* port = jack_port_by_name(client, portName.c_str());
    if (port == nullptr || portName != jack_port_name(port))
        return {};
    const size_t size = static_cast<size_t>(jack_port_name_size());
    std::string first(size, '\0');
    std::string second(size, '\0');
    char* buffers[2] = {first.data(), second.data()};
    const int count = jack_port_get_aliases(port, buffers);
    std::vector<std::string> result;
    for (int k = 0; k < count && k < 2; ++k)
        result.emplace_back(buffers[k]); // up to the terminating zero
    return result;
}

// Seen in the server's client list while a scan that needs aliases runs.
const char* const ALIAS_CLIENT_NAME = "MVL port aliases";

class JackServerPortAliases : public JackPortAliases
{
public:
    JackServerPortAliases() = default;
    ~JackServerPortAliases() override
    {
        if (client != nullptr)
            jack_client_close(client);
    }
    JackServerPortAliases(const JackServerPortAliases&) = delete;
    JackServerPortAliases& operator=(const JackServerPortAliases&) = delete;

    std::vector<std::string> aliases(const std::string& portName) override
    {
        if (!connected) {
            connected = true; // one attempt: a server that is not there now stays away
            jack_status_t status{};
            client = jack_client_open(ALIAS_CLIENT_NAME, JackNoStartServer, &status);
        }
        if (client == nullptr)
            return {};
        return AliasesOf(client, portName);
    }

private:
    jack_client_t* client = nullptr;
    bool connected = false;
};

class ClientPortAliases : public JackPortAliases
{
public:
    explicit ClientPortAliases(jack_client_t* client) : client(client) {}
    std::vector<std::string> aliases(const std::string& portName) override
    {
        return AliasesOf(client, portName);
    }

private:
    jack_client_t* client;
};
} // namespace

std::unique_ptr<JackPortAliases> OpenJackPortAliases()
{
    return std::make_unique<JackServerPortAliases>();
}

std::unique_ptr<JackPortAliases> JackPortAliasesOf(jack_client_t* client)
{
    return std::make_unique<ClientPortAliases>(client);
}
