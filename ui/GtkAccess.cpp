// GTK keeps a control's accessible name and relations on the widget's ATK object; the toolkit's
// own accessibility classes exist only on Windows.
#include "ui/GtkAccess.h"

#include "plot/tfPlot.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <wx/window.h>

#include <cstring>
#include <utility>
#include <vector>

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
    const wxScopedCharBuffer utf8 = name.utf8_str();
    for (GtkWidget* widget : {window->GetHandle(), window->GetConnectWidget()}) {
        AtkObject* accessible = AccessibleOf(widget);
        // An unchanged name is not announced again.
        const char* old = accessible ? atk_object_get_name(accessible) : nullptr;
        if (accessible && !(old && std::strcmp(old, utf8.data()) == 0))
            atk_object_set_name(accessible, utf8.data());
    }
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

bool HasFocusWithin(wxWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GtkWidget* focus = top && GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

namespace {
const char* const VALUE_TEXT_KEY = "mvl-accessible-value-text";

using ValueAndText = void (*)(AtkValue*, gdouble*, gchar**);

// The toolkit's own function of each value interface that was given ours.
std::vector<std::pair<AtkValueIface*, ValueAndText>>& OriginalFunctions()
{
    static std::vector<std::pair<AtkValueIface*, ValueAndText>> originals;
    return originals;
}

// The toolkit's value, with the text the program set for this object, if any.
void ValueAndTextWithOurs(AtkValue* object, gdouble* value, gchar** text)
{
    AtkValueIface* iface = ATK_VALUE_GET_IFACE(object);
    for (const auto& [patched, original] : OriginalFunctions()) {
        if (patched == iface && original) {
            original(object, value, text);
            break;
        }
    }
    const char* ours =
        static_cast<const char*>(g_object_get_data(G_OBJECT(object), VALUE_TEXT_KEY));
    if (ours && text) {
        g_free(*text);
        *text = g_strdup(ours);
    }
}
} // namespace

void SetAccessibleValueText(wxWindow* window, const wxString& text)
{
    AtkObject* accessible = window ? AccessibleOf(window->GetConnectWidget()) : nullptr;
    if (!accessible || !ATK_IS_VALUE(accessible))
        return;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* old =
        static_cast<const char*>(g_object_get_data(G_OBJECT(accessible), VALUE_TEXT_KEY));
    if (old && std::strcmp(old, utf8.data()) == 0)
        return;
    // Every object of one accessible class shares its value interface: take it over once, and
    // leave objects without a text of ours to the toolkit's function.
    AtkValueIface* iface = ATK_VALUE_GET_IFACE(accessible);
    if (iface->get_value_and_text != &ValueAndTextWithOurs) {
        OriginalFunctions().emplace_back(iface, iface->get_value_and_text);
        iface->get_value_and_text = &ValueAndTextWithOurs;
    }
    g_object_set_data_full(G_OBJECT(accessible), VALUE_TEXT_KEY, g_strdup(utf8.data()), g_free);
    // Screen readers read the value again when it is said to have changed.
    g_object_notify(G_OBJECT(accessible), "accessible-value");
}

wxString GetAccessibleValueText(wxWindow* window)
{
    AtkObject* accessible = window ? AccessibleOf(window->GetConnectWidget()) : nullptr;
    if (!accessible || !ATK_IS_VALUE(accessible) ||
        !ATK_VALUE_GET_IFACE(accessible)->get_value_and_text)
        return wxString();
    gdouble value = 0;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(accessible), &value, &text);
    const wxString result = text ? wxString::FromUTF8(text) : wxString();
    g_free(text);
    return result;
}

namespace {
using DoAction = gboolean (*)(AtkAction*, gint);

DoAction& ToolkitMenuItemAction()
{
    static DoAction original = nullptr;
    return original;
}

gboolean ActivateMenuItem(gpointer data)
{
    // Unless the menu was rebuilt without it, or it was disabled, in the meantime.
    GtkWidget* item = GTK_WIDGET(data);
    if (gtk_widget_get_parent(item) && gtk_widget_is_sensitive(item))
        gtk_widget_activate(item);
    return G_SOURCE_REMOVE;
}

gboolean PressMenuItem(AtkAction* action, gint index)
{
    GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    // An item of an open menu or of the menu bar is GTK's to handle.
    if (!item || index != 0 || gtk_widget_get_mapped(item))
        return ToolkitMenuItemAction()(action, index);
    // A submenu cannot open from a closed menu (GTK's attempt leaves the menus half open).
    if (gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) || !gtk_widget_is_sensitive(item) ||
        !gtk_widget_get_visible(item))
        return FALSE;
    // At the priority of the input events, so that a busy loop does not hold it back.
    g_idle_add_full(G_PRIORITY_DEFAULT, &ActivateMenuItem, g_object_ref(item), &g_object_unref);
    return TRUE;
}
} // namespace

void PressClosedMenuItemsAfterTheCall()
{
    // Each class of item keeps its own copy of the action interface, inherited from the plain
    // item's.
    for (GType type : {GTK_TYPE_MENU_ITEM_ACCESSIBLE, GTK_TYPE_CHECK_MENU_ITEM_ACCESSIBLE,
                       GTK_TYPE_RADIO_MENU_ITEM_ACCESSIBLE}) {
        auto* iface = static_cast<AtkActionIface*>(
            g_type_interface_peek(g_type_class_ref(type), ATK_TYPE_ACTION));
        if (!iface || iface->do_action == &PressMenuItem)
            continue;
        if (!ToolkitMenuItemAction())
            ToolkitMenuItemAction() = iface->do_action;
        if (iface->do_action == ToolkitMenuItemAction())
            iface->do_action = &PressMenuItem;
    }
}

void SetAccessibleRole(wxWindow* window, AccessibleRole role)
{
    AtkObject* accessible = window ? AccessibleOf(window->GetConnectWidget()) : nullptr;
    if (accessible)
        atk_object_set_role(accessible, role == AccessibleRole::StatusBar ? ATK_ROLE_STATUSBAR
                                                                          : ATK_ROLE_CHART);
}

wxString PlotAccessibleName(const tfPlot& plot)
{
    wxString name = "Response curves";
    const char* separator = ": ";
    for (int slot = 0; slot < plot.GetMarkerSlotCount(); ++slot) {
        const wxString reading = plot.IsMarkerShown(slot) ? plot.MarkerReadout(slot) : wxString();
        if (reading.empty())
            continue;
        name += separator + reading;
        separator = "; ";
    }
    return name;
}
