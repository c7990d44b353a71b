/* The floor of the upload over real USB MIDI: the least a sender of the same bytes does. One
 * ALSA sequencer client, one output port, the destination found by its client's or port's name, the bytes
 * (read from a file before anything else) sent as events over a connection to it, the output
 * drained and the client closed.
 *
 *   mvl_alsa_seq_floor PORT-NAME-PREFIX BYTES-FILE
 */
#include <alsa/asoundlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int FindPort(snd_seq_t* seq, const char* prefix, snd_seq_addr_t* where)
{
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const size_t length = strlen(prefix);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned int wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            if ((snd_seq_port_info_get_capability(port) & wanted) == wanted &&
                (strncmp(snd_seq_port_info_get_name(port), prefix, length) == 0 ||
                 strncmp(snd_seq_client_info_get_name(client), prefix, length) == 0)) {
                *where = *snd_seq_port_info_get_addr(port);
                return 1;
            }
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT-NAME-PREFIX BYTES-FILE\n", argv[0]);
        return 2;
    }
    static unsigned char bytes[1 << 16];
    FILE* file = fopen(argv[2], "rb");
    if (!file) {
        perror(argv[2]);
        return 1;
    }
    const size_t count = fread(bytes, 1, sizeof bytes, file);
    fclose(file);

    snd_seq_t* seq;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        fprintf(stderr, "no ALSA sequencer\n");
        return 1;
    }
    snd_seq_addr_t destination;
    if (!FindPort(seq, argv[1], &destination)) {
        fprintf(stderr, "no port named %s...\n", argv[1]);
        return 1;
    }
    const int port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
    /* A kernel client's port opens its device only while someone is connected to it. */
    snd_midi_event_t* encoder;
    if (port < 0 || snd_seq_connect_to(seq, port, destination.client, destination.port) < 0 ||
        snd_midi_event_new(count, &encoder) < 0) {
        fprintf(stderr, "cannot connect to the port\n");
        return 1;
    }
    /* Blocking output: a full pool waits instead of failing. */
    size_t at = 0;
    while (at < count) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(encoder, bytes + at, (long)(count - at), &event);
        if (used <= 0)
            break;
        at += (size_t)used;
        if (event.type == SND_SEQ_EVENT_NONE)
            continue;
        snd_seq_ev_set_source(&event, port);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        if (snd_seq_event_output(seq, &event) < 0) {
            fprintf(stderr, "sending failed\n");
            return 1;
        }
    }
    snd_seq_drain_output(seq);
    snd_seq_sync_output_queue(seq);
    snd_midi_event_free(encoder);
    snd_seq_close(seq);
    return at == count ? 0 : 1;
}
