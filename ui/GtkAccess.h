// Names that screen readers read for a control, through the desktop's accessibility layer.
#pragma once

#include <wx/string.h>

class tfPlot;
class wxWindow;

// Gives `window` (and the widget inside it that takes the input) the accessible name `name`.
void SetAccessibleName(wxWindow* window, const wxString& name);
// The accessible name a screen reader reads for the widget that takes `window`'s input.
wxString GetAccessibleName(wxWindow* window);

// A read-only combo box keeps the text field GTK gives it, with a caret. This takes the field out
// of the keyboard focus, so that the box works as a plain drop-down list: focus lands on its
// button, and the arrow keys and Alt+Down choose from the list.
void MakePlainDropDown(wxWindow* comboBox);
// Whether the box's text field can take the keyboard focus (and show a caret).
bool HasTextFieldFocus(wxWindow* comboBox);
// Whether the keyboard focus of `window`'s top-level window lies on `window` or inside it (a
// drop-down list's focus is on a button of its own).
bool HasFocusWithin(wxWindow* window);

// Gives the slider inside `window` the value text a screen reader reads for it ("+30.4 %"), in
// place of the bare position GTK reports.
void SetAccessibleValueText(wxWindow* window, const wxString& text);
// The value text a screen reader reads for `window`'s widget; empty when it has none.
wxString GetAccessibleValueText(wxWindow* window);

// How a screen reader's press of a menu item (AT-SPI's action) works. GTK's own press selects
// the item in its menu even when the menu is closed, which has no window to take the pointer,
// and then looks for that menu among the item's accessible parents, where a menu bar's menu is
// never found; each prints a critical, and a dialog the item opens runs its modal loop inside the
// screen reader's call. After this, pressing an item of a closed menu activates it once the call
// has returned, as its shortcut would, and an item of a closed menu that opens a submenu refuses
// the press; an item of an open menu or of the menu bar is pressed as GTK does it. Only the first
// call has an effect.
void PressClosedMenuItemsAfterTheCall();

// What a custom-drawn window is to a screen reader, which otherwise sees a plain panel.
enum class AccessibleRole
{
    StatusBar,
    Chart,
};
void SetAccessibleRole(wxWindow* window, AccessibleRole role);

// What a screen reader reads for the plot: "Response curves", followed by the readings its
// markers show while monitoring ("Response curves: Breath: in 84, out 120").
wxString PlotAccessibleName(const tfPlot& plot);
