// What the main window does for the keyboard and the eye beyond its controls' own behaviour: the
// value fields beside the sliders, the setting keys, switching pages with Ctrl+Page Up/Down, the
// controller's state in the status bar, and the window's place and size from one start to the
// next.
#include "model/ControllerStatus.h"
#include "model/Routing.h"
#include "model/SettingUnits.h"
#include "plot/tfPlot.h"
#include "session/SetListFollower.h"
#include "store/SafeFile.h"
#include "ui/GtkAccess.h"
#include "ui/MidiMainFrame.h"

#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/time.h>

namespace {
const char* const KEY_X = "Window X";
const char* const KEY_Y = "Window Y";
const char* const KEY_WIDTH = "Window Width";
const char* const KEY_HEIGHT = "Window Height";
const char* const KEY_MAXIMIZED = "Window Maximized";
} // namespace

void MidiMainFrame::SetSettingPosition(int sensor, int setting, int position)
{
    if (sensor < 0 || sensor >= SENSOR_COUNT || setting < 0 || setting >= SETTING_COUNT)
        return;
    wxSlider* slider = sliders[sensor][setting];
    slider->SetValue(position);
    // The same event a move of the slider raises, handled the same way.
    wxCommandEvent changed(wxEVT_SLIDER, slider->GetId());
    changed.SetEventObject(slider);
    changed.SetInt(slider->GetValue());
    GetEventHandler()->ProcessEvent(changed);
}

void MidiMainFrame::ShowSettingValues()
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        for (int k = 0; k < SETTING_COUNT; ++k) {
            wxTextCtrl* field = settingFields[s][k];
            if (!field)
                continue;
            const wxString shown = wxString::FromUTF8(FormatSetting(k, sliders[s][k]->GetValue()));
            SetAccessibleValueText(sliders[s][k], shown);
            if (field->GetValue() != shown)
                field->ChangeValue(shown);
        }
    }
}

bool MidiMainFrame::FindSetting(const wxObject* control, int& sensor, int& setting) const
{
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        for (int k = 0; k < SETTING_COUNT; ++k) {
            if (control == sliders[s][k] || control == settingFields[s][k]) {
                sensor = s;
                setting = k;
                return true;
            }
        }
    }
    return false;
}

void MidiMainFrame::CommitSettingField(int s, int k)
{
    wxTextCtrl* field = settingFields[s][k];
    const std::optional<int> position = ParseSetting(k, field->GetValue().ToStdString(wxConvUTF8));
    if (position && *position != sliders[s][k]->GetValue())
        SetSettingPosition(s, k, *position);
    // An unreadable text, or one that asks for the position the slider holds, shows the value
    // again as the slider gives it.
    ShowSettingValues();
}

void MidiMainFrame::OnSettingFieldEnter(wxCommandEvent& event)
{
    int s = 0;
    int k = 0;
    if (FindSetting(event.GetEventObject(), s, k))
        CommitSettingField(s, k);
}

void MidiMainFrame::OnSettingFieldFocusLost(wxFocusEvent& event)
{
    event.Skip();
    int s = 0;
    int k = 0;
    if (FindSetting(event.GetEventObject(), s, k))
        CommitSettingField(s, k);
}

void MidiMainFrame::OnSettingKey(wxKeyEvent& event)
{
    int s = 0;
    int k = 0;
    if (event.HasAnyModifiers() || !FindSetting(event.GetEventObject(), s, k)) {
        event.Skip();
        return;
    }
    // In a field Left and Right move the caret; on a slider they step like Down and Up.
    const bool onSlider = event.GetEventObject() == sliders[s][k];
    const int position = sliders[s][k]->GetValue();
    int target = position;
    switch (event.GetKeyCode()) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        target = StepByArrows(k, position, 1);
        break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        target = StepByArrows(k, position, -1);
        break;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        if (!onSlider) {
            event.Skip();
            return;
        }
        target = StepByArrows(k, position, 1);
        break;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        if (!onSlider) {
            event.Skip();
            return;
        }
        target = StepByArrows(k, position, -1);
        break;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
        target = StepByPages(k, position, 1);
        break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
        target = StepByPages(k, position, -1);
        break;
    default:
        event.Skip();
        return;
    }
    if (target != position)
        SetSettingPosition(s, k, target);
    else
        ShowSettingValues();
}

void MidiMainFrame::OnCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const bool pageUp = key == WXK_PAGEUP || key == WXK_NUMPAD_PAGEUP;
    const bool pageDown = key == WXK_PAGEDOWN || key == WXK_NUMPAD_PAGEDOWN;
    if (event.GetModifiers() == wxMOD_CONTROL && (pageUp || pageDown) && notebook &&
        notebook->GetPageCount() > 1) {
        const int count = int(notebook->GetPageCount());
        const int current = notebook->GetSelection();
        notebook->SetSelection((current + (pageDown ? 1 : count - 1)) % count);
        return;
    }
    if (event.GetModifiers() == wxMOD_CONTROL && (key == 'U' || key == 'u') && SendFromField())
        return;
    if (!event.HasAnyModifiers() && TypeOnControllerBox(event.GetUnicodeKey()))
        return;
    event.Skip();
}

bool MidiMainFrame::SendFromField()
{
    // A text field takes Ctrl+U before the menu sees it (GTK deletes to the line's start), so in
    // a value field the shortcut is the menu's here: what was typed counts, then it is sent.
    int s = 0;
    int k = 0;
    wxWindow* focus = FindFocus();
    if (!focus || !FindSetting(focus, s, k) || focus != settingFields[s][k])
        return false;
    CommitSettingField(s, k);
    wxCommandEvent send(wxEVT_MENU, ID_SEND_SETTINGS);
    send.SetEventObject(this);
    ProcessWindowEvent(send);
    return true;
}

bool MidiMainFrame::TypeOnControllerBox(wxChar key)
{
    if (key < '0' || key > '9')
        return false;
    for (int s = 0; s < SENSOR_COUNT; ++s) {
        auto* box = wxDynamicCast(FindWindow(ID_MIDI_CC + s * SENSOR_ID_STRIDE), wxComboBox);
        if (!box || !box->IsEnabled() || !HasFocusWithin(box))
            continue;
        // A pause ends the number: the next digit begins a new one.
        const wxLongLong now = wxGetLocalTimeMillis();
        if (now - lastControllerDigit > CONTROLLER_DIGIT_PAUSE_MS)
            typedController.clear();
        lastControllerDigit = now;
        const int number = TypeControllerDigit(typedController, int(key - '0'));
        if (number != box->GetSelection()) {
            // Chosen as a click in the list would choose it, through the routing rule.
            box->SetSelection(number);
            wxCommandEvent chosen(wxEVT_COMBOBOX, box->GetId());
            chosen.SetEventObject(box);
            chosen.SetInt(number);
            box->GetEventHandler()->ProcessEvent(chosen);
        }
        return true;
    }
    return false;
}

void MidiMainFrame::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    if (event.GetEventObject() == notebook && plot)
        PlotCurves();
}

void MidiMainFrame::OnUpdateConnectionStatus(wxUpdateUIEvent& event)
{
    event.Skip();
    ShowControllerStatus();
}

void MidiMainFrame::ShowControllerStatus()
{
    // Made when first needed: the window's first update after it is built shows it (its
    // accessible name costs the toolkit more than the text).
    if (!GetStatusBar() || !session || building)
        return;
    // While a set list is followed: the entry the controller holds.
    const wxString text = wxString::FromUTF8(
        follower && session->HasController()
            ? follower->StatusText()
            : ControllerStatusText(session->HasController() ? session->DeviceNameUtf8()
                                                            : std::string(),
                                   session->Holds(), session->ShownDeviceName()));
    if (GetStatusBar()->GetStatusText(1) != text)
        SetStatusText(text, 1);
    // wxWidgets draws the bar itself, so GTK has no text of it: its fields become its name.
    SetAccessibleName(GetStatusBar(), GetStatusBar()->GetStatusText(0) + ", " + text);
}

// ---- Place and size
// ------------------------------------------------------------------------------

void MidiMainFrame::OnMoveOrSize(wxEvent& event)
{
    event.Skip();
    if (!IsMaximized() && !IsIconized() && IsShown())
        normalRect = GetRect();
}

void MidiMainFrame::OnClose(wxCloseEvent& event)
{
    SaveGeometry();
    event.Skip();
}

void MidiMainFrame::SaveGeometry()
{
    wxRect rect = normalRect;
    if (rect.IsEmpty())
        rect = GetRect();
    config->Write(KEY_X, long(rect.x));
    config->Write(KEY_Y, long(rect.y));
    config->Write(KEY_WIDTH, long(rect.width));
    config->Write(KEY_HEIGHT, long(rect.height));
    config->Write(KEY_MAXIMIZED, IsMaximized());
    config->Flush();
}

void MidiMainFrame::RestoreGeometry()
{
    long x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    const bool stored = config->Read(KEY_X, &x) && config->Read(KEY_Y, &y) &&
                        config->Read(KEY_WIDTH, &width) && config->Read(KEY_HEIGHT, &height);
    config->Read(KEY_MAXIMIZED, &maximized, false);
    if (!stored) {
        // The first start gives the plot about as much width as height, within the screen.
        const wxSize plotSize = plot->GetSize();
        const wxRect screen = wxDisplay(0u).GetClientArea();
        SetSize(std::min(GetSize().x + std::max(0, plotSize.y - plotSize.x),
                         std::max(screen.width, GetMinSize().x)),
                GetSize().y);
    } else {
        const wxSize min = GetMinSize();
        wxRect rect(int(x), int(y), std::max(int(width), min.x), std::max(int(height), min.y));
        // A place on a screen that is no longer there moves to the primary screen, and the
        // window is kept within the screen it comes back on.
        int display = wxDisplay::GetFromPoint(rect.GetTopLeft());
        if (display == wxNOT_FOUND)
            display = 0;
        const wxRect area = wxDisplay(unsigned(display)).GetClientArea();
        if (!area.IsEmpty()) {
            rect.width = std::min(rect.width, std::max(area.width, min.x));
            rect.height = std::min(rect.height, std::max(area.height, min.y));
            rect.x = std::clamp(rect.x, area.x, std::max(area.x, area.GetRight() + 1 - rect.width));
            rect.y =
                std::clamp(rect.y, area.y, std::max(area.y, area.GetBottom() + 1 - rect.height));
        }
        SetSize(rect);
        normalRect = rect;
    }
    if (maximized)
        Maximize(true);
}
