/* Asks the Wayland compositor for an xdg-activation token and prints it, as a launcher (a dock,
 * a file manager) does before it starts a program with XDG_ACTIVATION_TOKEN set. */
#include "xdg-activation-v1-client-protocol.h"

#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

static struct xdg_activation_v1* activation;
/* Doubles as the arrival flag: static storage starts it empty, and main waits and reports failure
   for as long as the first byte is zero. */
static char token[512];

static void global(void* data, struct wl_registry* registry, uint32_t name,
                   const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    /* Version 1 is the lowest an interface can have, so the bind suits whatever version was
       announced. */
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void done(void* data, struct xdg_activation_token_v1* object, const char* value)
{
    (void)data;
    (void)object;
    /* The string belongs to the event and does not outlive this call, hence the copy. One longer
       than 511 bytes is cut, still with its terminator. */
    snprintf(token, sizeof token, "%s", value);
}

static const struct xdg_activation_token_v1_listener token_listener = {done};

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "activation-token: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* global() runs only while events are dispatched, so activation stays null until this round
       trip has brought in the announced globals. */
    wl_display_roundtrip(display);
    if (!activation) {
        fprintf(stderr, "activation-token: the compositor has no xdg_activation_v1\n");
        return 1;
    }
    struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
    xdg_activation_token_v1_set_app_id(request, "MVLMidiBreathCtrl");
    /* The application id has to be set before the commit, which ends the description of the
       request and asks for the token. */
    xdg_activation_token_v1_commit(request);
    /* A round trip waits for the requests sent so far, not for a done event the compositor sends
       later. So up to 50 are made, ending early on a token or a connection error. */
    for (int i = 0; i < 50 && !token[0]; ++i)
        if (wl_display_roundtrip(display) < 0)
            break;
    if (!token[0]) {
        fprintf(stderr, "activation-token: the compositor gave no token\n");
        return 1;
    }
    printf("%s\n", token);
    xdg_activation_token_v1_destroy(request);
    wl_display_disconnect(display);
    return 0;
}
