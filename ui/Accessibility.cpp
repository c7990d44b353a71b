// GTK keeps a control's accessible name and relations on the widget's ATK object; the toolkit's
// own accessibility classes exist only on Windows.
#include "ui/Accessibility.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {
AtkObject* AccessibleOf(GtkWidget* widget)
{
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}
} // namespace

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    if (!window)
        return;
    for (GtkWidget* widget : {window->GetHandle(), window->GetConnectWidget()})
        if (AtkObject* accessible = AccessibleOf(widget))
            atk_object_set_name(accessible, name.utf8_str());
}

wxString GetAccessibleName(wxWindow* window)
{
    AtkObject* accessible = window ? AccessibleOf(window->GetConnectWidget()) : nullptr;
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? wxString::FromUTF8(name) : wxString();
}
