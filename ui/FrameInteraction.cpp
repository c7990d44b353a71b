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
#include "ui/GtkWindowing.h"
#include "ui/WhenMapped.h"
#include "ui/WindowPlacement.h"
#include "ui/MidiMainFrame.h"

#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <algorithm>
#include <vector>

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
        normalRect = wxRect(GetPosition(), GetClientSize());
}

void MidiMainFrame::OnClose(wxCloseEvent& event)
{
    SaveGeometry();
    event.Skip();
}

// The place is the frame's outer corner, where the window manager puts it back; the size is the
// window's own, which no frame changes, so that a window manager's title bar does not make the
// window grow or shrink from one start to the next.
void MidiMainFrame::SaveGeometry()
{
    wxRect rect = normalRect;
    if (rect.IsEmpty())
        rect = wxRect(GetPosition(), GetClientSize());
    // Wayland tells no program where its window is: only the size is kept there.
    if (!OnWayland()) {
        config->Write(KEY_X, long(rect.x));
        config->Write(KEY_Y, long(rect.y));
    }
    config->Write(KEY_WIDTH, long(rect.width));
    config->Write(KEY_HEIGHT, long(rect.height));
    config->Write(KEY_MAXIMIZED, IsMaximized());
    config->Flush();
}

namespace {
std::vector<ScreenRect> WorkAreas()
{
    std::vector<ScreenRect> areas;
    // wxDisplay lists the primary screen first.
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
        const wxRect area = wxDisplay(i).GetClientArea();
        if (!area.IsEmpty())
            areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}
} // namespace

void MidiMainFrame::RestoreGeometry()
{
    long x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    const bool sized = config->Read(KEY_WIDTH, &width) && config->Read(KEY_HEIGHT, &height);
    const bool placed = config->Read(KEY_X, &x) && config->Read(KEY_Y, &y) && !OnWayland();
    config->Read(KEY_MAXIMIZED, &maximized, false);
    fittedClientSize = GetClientSize();
    const wxSize minClient = fittedClientSize;
    if (!sized) {
        // The first start gives the plot about as much width as height, within the screen.
        const wxSize plotSize = plot->GetSize();
        const wxRect screen = wxDisplay(0u).GetClientArea();
        SetSize(std::min(GetSize().x + std::max(0, plotSize.y - plotSize.x),
                         std::max(screen.width, GetMinSize().x)),
                GetSize().y);
    } else {
        // A size left with a smaller font grows to fit this one. The frame is not known before
        // the window is on the screen: KeepPlacedOnScreen looks again then.
        const WindowPlace place = KeepOnScreen(
            {int(x), int(y), int(width), int(height)}, {0, 0, minClient.x, minClient.y},
            FrameExtents(), placed ? WorkAreas() : std::vector<ScreenRect>());
        SetClientSize(place.width, place.height);
        if (placed)
            Move(place.x, place.y);
        normalRect = wxRect(place.x, place.y, place.width, place.height);
        if (placed)
            storedPlace = normalRect;
    }
    if (!OnWayland())
        WhenMapped(this, [this] { KeepPlacedOnScreen(); });
    if (maximized)
        Maximize(true);
}

void MidiMainFrame::KeepPlacedOnScreen()
{
    FrameExtents frame;
    const bool framed = MeasureFrameExtents(this, frame);
    // The smallest size was set before the frame was known, as if there were none.
    if (framed)
        SetMinClientSize(fittedClientSize);
    if (storedPlace.IsEmpty() || IsMaximized() || IsIconized())
        return;
    const WindowPlace place =
        KeepOnScreen({storedPlace.x, storedPlace.y, storedPlace.width, storedPlace.height},
                     {0, 0, fittedClientSize.x, fittedClientSize.y}, frame, WorkAreas());
    // A window manager may have put the window where it likes instead of where it asked to be.
    if (GetClientSize() != wxSize(place.width, place.height))
        SetClientSize(place.width, place.height);
    if (GetPosition() != wxPoint(place.x, place.y))
        Move(place.x, place.y);
    normalRect = wxRect(place.x, place.y, place.width, place.height);
}
