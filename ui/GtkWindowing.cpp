#include "ui/GtkWindowing.h"

#include <gtk/gtk.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

bool OnWayland()
{
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

bool MeasureFrameExtents(wxTopLevelWindow* window, FrameExtents& extents)
{
    extents = FrameExtents();
#ifdef GDK_WINDOWING_X11
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return false;
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdkWindow, &outer);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdkWindow, &x, &y);
    const int width = gdk_window_get_width(gdkWindow);
    const int height = gdk_window_get_height(gdkWindow);
    extents.left = x - outer.x;
    extents.top = y - outer.y;
    extents.right = outer.width - width - extents.left;
    extents.bottom = outer.height - height - extents.top;
    const bool framed = extents.left >= 0 && extents.top >= 0 && extents.right >= 0 &&
                        extents.bottom >= 0 &&
                        (extents.left | extents.top | extents.right | extents.bottom) != 0;
    if (!framed) {
        extents = FrameExtents();
        return false;
    }
    // The menu and status bars lie outside the toolkit's client area as well.
    const wxSize client = window->GetClientSize();
    extents.right += std::max(0, width - client.x);
    extents.bottom += std::max(0, height - client.y);
    return true;
#else
    (void)window;
    return false;
#endif
}

void PresentWindow(wxTopLevelWindow* window, const std::string& token)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget)
        return;
    window->Show();
    window->Iconize(false);
    if (!token.empty()) {
        // GTK hands the token to the compositor (xdg-activation) or, on X11, takes the click's
        // time from it and ends the launcher's startup notification.
        gtk_window_set_startup_id(GTK_WINDOW(widget), token.c_str());
    }
    gtk_window_present(GTK_WINDOW(widget));
}

int WholeLinesHeight(wxTextCtrl* text, int lines)
{
    GtkWidget* scrolled = text ? text->GetHandle() : nullptr;
    GtkWidget* view = text ? text->GetConnectWidget() : nullptr;
    if (!scrolled || !view || !GTK_IS_TEXT_VIEW(view))
        return -1;
    // A line of the text view is as tall as a laid-out line of its font.
    const int lineHeight = text->GetTextExtent(wxS("Hg")).y +
                           gtk_text_view_get_pixels_above_lines(GTK_TEXT_VIEW(view)) +
                           gtk_text_view_get_pixels_below_lines(GTK_TEXT_VIEW(view));

    // Around the lines: the text view's margins, its border and padding, and the scrolled
    // window's frame.
    int around = gtk_text_view_get_top_margin(GTK_TEXT_VIEW(view)) +
                 gtk_text_view_get_bottom_margin(GTK_TEXT_VIEW(view));
    for (GtkWidget* widget : {view, scrolled}) {
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        const GtkStateFlags state = gtk_style_context_get_state(style);
        GtkBorder border;
        GtkBorder padding;
        gtk_style_context_get_border(style, state, &border);
        gtk_style_context_get_padding(style, state, &padding);
        around += border.top + border.bottom + padding.top + padding.bottom;
    }
    return lines * lineHeight + around;
}
