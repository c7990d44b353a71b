// Shaping the selected sensor's curve with the mouse on the plot: its three handles show while
// the pointer is over the plot, a drag of one changes the settings live (the value fields follow)
// and is one undo step and one upload, Escape or the keyboard going to another window puts the
// settings back, a double click resets the handle's settings, and the pointer's place reads "in 64
// → out 87". What a pixel makes of the settings is decided in plot/CurveHandles; the keyboard keeps
// the value fields for all of it.
#include "plot/CurveHandles.h"
#include "plot/tfPlot.h"
#include "ui/MidiMainFrame.h"

#include <wx/cursor.h>
#include <wx/notebook.h>
#include <wx/panel.h>

namespace {
SensorSettings SettingsOf(const PresetData& data, int sensor)
{
    SensorSettings s{};
    std::copy(std::begin(data.settings[sensor]), std::end(data.settings[sensor]), s.begin());
    return s;
}

wxStockCursor CursorFor(CurveHandle handle)
{
    // The ends move both ways; the middle bends up and down (sideways with Shift).
    return handle == CurveHandle::Middle ? wxCURSOR_SIZENS : wxCURSOR_SIZING;
}
} // namespace

int MidiMainFrame::SelectedSensor() const
{
    // The sensor of the selected page: its title is the sensor word.
    const int page = notebook ? notebook->GetSelection() : wxNOT_FOUND;
    if (page != wxNOT_FOUND)
        for (int s = 0; s < SENSOR_COUNT; ++s)
            if (notebook->GetPage(size_t(page)) == sensorPages[s])
                return s;
    return 0;
}

void MidiMainFrame::OnPlotFocusLost(wxFocusEvent& event)
{
    event.Skip();
    EndCurveDrag(false);
}

void MidiMainFrame::BindCurveHandles()
{
    plot->Bind(wxEVT_LEFT_DOWN, &MidiMainFrame::OnPlotPress, this);
    plot->Bind(wxEVT_LEFT_UP, &MidiMainFrame::OnPlotRelease, this);
    plot->Bind(wxEVT_LEFT_DCLICK, &MidiMainFrame::OnPlotDoubleClick, this);
    plot->Bind(wxEVT_MOTION, &MidiMainFrame::OnPlotPointer, this);
    plot->Bind(wxEVT_ENTER_WINDOW, &MidiMainFrame::OnPlotPointer, this);
    plot->Bind(wxEVT_LEAVE_WINDOW, &MidiMainFrame::OnPlotPointer, this);
    // Another window that takes the keyboard from the plot mid-drag (a dialog, a switch of
    // windows) breaks the gesture off as a lost mouse would.
    plot->Bind(wxEVT_KILL_FOCUS, &MidiMainFrame::OnPlotFocusLost, this);
    // Undo or redo with the button still down: the drag so far is a step of its own, as a
    // slider's is, and the pointer moves nothing more.
    const auto endDrag = [this](wxCommandEvent& event) {
        EndCurveDrag(true);
        event.Skip();
    };
    Bind(wxEVT_MENU, endDrag, wxID_UNDO);
    Bind(wxEVT_MENU, endDrag, wxID_REDO);
    // Escape reaches the frame whichever control has the keyboard.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (curveDrag && event.GetKeyCode() == WXK_ESCAPE)
            EndCurveDrag(false);
        else
            event.Skip();
    });
}

void MidiMainFrame::ShowCurveHandles()
{
    const int sensor = curveDrag ? curveDragSensor : SelectedSensor();
    const SensorSettings settings = SettingsOf(session->Data(), sensor);
    const auto points = HandlePoints(settings);
    std::vector<PlotHandle> handles;
    for (const HandlePoint& p : points)
        handles.push_back({p.x, p.y});
    plot->SetHandles(handles, SENSOR_COLOURS[sensor]);
    if (plot->IsShownOnScreen())
        ShowCurveHover(plot->ScreenToClient(wxGetMousePosition()));
}

void MidiMainFrame::ShowCurveHover(const wxPoint& pointer)
{
    float x = 0;
    float y = 0;
    const bool inside = plot->FromPixel(pointer.x, pointer.y, x, y);
    if (!curveDrag && (!inside || !plot->AreHandlesShown())) {
        plot->SetHoverText(wxString(), pointer);
        return;
    }
    const int sensor = curveDrag ? curveDragSensor : SelectedSensor();
    plot->SetHoverText(
        wxString::FromUTF8(HoverReadout(x, session->OutputTable(sensor), percentAxis)), pointer);
}

void MidiMainFrame::OnPlotPointer(wxMouseEvent& event)
{
    event.Skip(); // the plot's own tracking
    const wxPoint pointer = event.GetPosition();
    if (event.Leaving() && !curveDrag) {
        plot->ShowHandles(false);
        plot->SetHoverText(wxString(), pointer);
        plot->SetCursor(wxNullCursor);
        return;
    }
    plot->ShowHandles(true);
    if (curveDrag && !event.LeftIsDown()) {
        // The button came up where the plot did not see it: the player let go.
        EndCurveDrag(true);
    } else if (curveDrag) {
        const int sensor = curveDragSensor;
        const SensorSettings now =
            DragCurveTo(*curveDrag, plot->GetGeometry(), pointer.x, pointer.y);
        if (now != SettingsOf(session->Data(), sensor)) {
            PresetData data = session->Data();
            std::copy(now.begin(), now.end(), data.settings[sensor]);
            session->SetSettings(data.settings); // the plot, the handles and the fields follow
        }
        ShowCurveHover(pointer);
        return;
    }
    const std::optional<CurveHandle> over = HandleAt(
        plot->GetGeometry(), SettingsOf(session->Data(), SelectedSensor()), pointer.x, pointer.y);
    plot->SetCursor(over ? wxCursor(CursorFor(*over)) : wxNullCursor);
    ShowCurveHover(pointer);
}

void MidiMainFrame::OnPlotPress(wxMouseEvent& event)
{
    event.Skip();
    if (curveDrag)
        return;
    const int sensor = SelectedSensor();
    const SensorSettings settings = SettingsOf(session->Data(), sensor);
    const std::optional<CurveHandle> handle =
        HandleAt(plot->GetGeometry(), settings, event.GetX(), event.GetY());
    if (!handle)
        return;
    // A change that has not ended its step yet is a step of its own.
    RecordStep();
    curveDrag = BeginCurveDrag(*handle, settings, event.GetX(), event.GetY(), event.ShiftDown());
    curveDragSensor = sensor;
    // The undo menu waits for the drag's end as it waits for a slider's.
    draggedSlider = plot;
    session->BeginGesture();
    plot->ShowHandles(true);
    plot->SetCursor(wxCursor(CursorFor(*handle)));
    // No CaptureMouse: GTK already gives the pressed window every motion and the release while
    // the button is down, and the toolkit's capture would take the keyboard's events with it, so
    // that Escape never arrived.
}

void MidiMainFrame::OnPlotRelease(wxMouseEvent& event)
{
    event.Skip();
    if (curveDrag)
        EndCurveDrag(true);
}

void MidiMainFrame::EndCurveDrag(bool keep)
{
    if (!curveDrag)
        return;
    const CurveDrag drag = *curveDrag;
    const int sensor = curveDragSensor;
    curveDrag.reset();
    draggedSlider = nullptr;
    if (!keep) {
        PresetData data = session->Data();
        std::copy(drag.start.begin(), drag.start.end(), data.settings[sensor]);
        session->SetSettings(data.settings);
    }
    session->EndGesture();
    // Taken back before anything was sent: the timer its changes started has nothing to send.
    if (!session->UploadDue())
        uploadTimer.Stop();
    if (keep)
        RecordStep(wxString::FromUTF8(
            DragStepName(drag.start, SettingsOf(session->Data(), sensor), sensor)));
    ShowCurveHandles();
}

void MidiMainFrame::OnPlotDoubleClick(wxMouseEvent& event)
{
    event.Skip();
    // The toolkit may have begun a drag with the second press: it ends here, unchanged.
    EndCurveDrag(true);
    const int sensor = SelectedSensor();
    const SensorSettings settings = SettingsOf(session->Data(), sensor);
    const std::optional<CurveHandle> handle =
        HandleAt(plot->GetGeometry(), settings, event.GetX(), event.GetY());
    if (!handle)
        return;
    const SensorSettings reset = ResetHandle(*handle, event.ShiftDown(), settings);
    if (reset == settings)
        return;
    PresetData data = session->Data();
    std::copy(reset.begin(), reset.end(), data.settings[sensor]);
    session->SetSettings(data.settings);
    RecordStep(wxString::FromUTF8(ResetStepName(*handle, event.ShiftDown(), sensor)));
}
