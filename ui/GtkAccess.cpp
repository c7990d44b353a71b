// GTK keeps a control's accessible name and relations on the widget's ATK object; the toolkit's
// own accessibility classes exist only on Windows.
#include "ui/GtkAccess.h"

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

namespace {
GtkWidget* ComboEntry(wxWindow* comboBox)
{
    GtkWidget* widget = comboBox ? comboBox->GetHandle() : nullptr;
    if (!widget || !GTK_IS_COMBO_BOX(widget) || !gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget)))
        return nullptr;
    return gtk_bin_get_child(GTK_BIN(widget));
}
} // namespace

void MakePlainDropDown(wxWindow* comboBox)
{
    if (GtkWidget* entry = ComboEntry(comboBox)) {
        gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
        gtk_widget_set_can_focus(entry, FALSE);
    }
}

bool HasTextFieldFocus(wxWindow* comboBox)
{
    GtkWidget* entry = ComboEntry(comboBox);
    return entry && gtk_widget_get_can_focus(entry);
}
