#include "ui/WhenMapped.h"

#include <gtk/gtk.h>
#include <wx/window.h>

#include <memory>

namespace {
struct Waiting
{
    wxWindow* window;
    std::function<void()> then;
    gulong handler = 0;
};

gboolean OnMapEvent(GtkWidget* widget, GdkEvent*, gpointer data)
{
    auto* waiting = static_cast<Waiting*>(data);
    // Once: the handler goes, and with it (through its destroy notify) this record.
    wxWindow* window = waiting->window;
    std::function<void()> then = std::move(waiting->then);
    g_signal_handler_disconnect(widget, waiting->handler);
    // After the toolkit has finished with the event that mapped it; a window destroyed in
    // between takes the queued call with it.
    window->CallAfter(std::move(then));
    return FALSE;
}

void Forget(gpointer data, GClosure*)
{
    delete static_cast<Waiting*>(data);
}
} // namespace

void WhenMapped(wxWindow* window, std::function<void()> then)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget)
        return;
    if (gtk_widget_get_mapped(widget)) {
        window->CallAfter(std::move(then));
        return;
    }
    auto* waiting = new Waiting{window, std::move(then)};
    waiting->handler = g_signal_connect_data(widget, "map-event", G_CALLBACK(OnMapEvent), waiting,
                                             Forget, GConnectFlags(0));
}
