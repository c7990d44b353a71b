// mvl_bare_frame: the floor of the program's start-up beside the user's desktop: a bare frame
// built by the toolkit alone with the same controls, value fields and menus as the main window
// (two notebook pages of eight sliders with their value fields, a reset button and three routing
// boxes each; four command buttons; a plain window where the plot is; the message log; the five
// menus; the two-field status bar), and nothing else: no configuration, no MIDI system, no
// drawing of its own. scripts/startup-bench.sh times it to its mapped window as it times the
// program.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/gbsizer.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {
// A label's index is also its grid row, so the loop over k needs exactly eight entries here.
const char* const SETTINGS[] = {"Bending",  "Symmetry", "Sensor Min",    "Sensor Max",
                                "MIDI Min", "MIDI Max", "Attack Filter", "Decay Filter"};

// Only builds and lays out controls: no handler is bound, so choosing a menu item runs no code of
// this program. Parents own their children, hence new without delete.
class BareFrame : public wxFrame
{
public:
    BareFrame() : wxFrame(nullptr, wxID_ANY, "Morvaline MIDI Breath Controller")
    {
        auto* file = new wxMenu;
        for (const char* item : {"&Load Preset", "&Save Preset", "&Recent presets",
                                 "S&tarter presets", "S&elect Controller", "E&xit"})
            file->Append(wxID_ANY, item);
        file->AppendCheckItem(wxID_ANY, "&Keep my calibration when loading");
        auto* edit = new wxMenu;
        edit->Append(wxID_ANY, "&Undo\tCtrl+Z");
        edit->Append(wxID_ANY, "&Redo\tCtrl+Shift+Z");
        auto* view = new wxMenu;
        view->AppendCheckItem(wxID_ANY, "&History of readings");
        view->AppendCheckItem(wxID_ANY, "Input in % of &breath");
        auto* controller = new wxMenu;
        controller->Append(wxID_ANY, "&Send settings to controller\tCtrl+U");
        controller->AppendCheckItem(wxID_ANY, "Send settings when &plugged in");
        controller->Append(wxID_ANY, "&Calibrate...");
        auto* help = new wxMenu;
        help->Append(wxID_ANY, "&About...");
        auto* bar = new wxMenuBar;
        bar->Append(file, "&File");
        bar->Append(edit, "&Edit");
        bar->Append(view, "&View");
        bar->Append(controller, "&Controller");
        bar->Append(help, "&Help");
        SetMenuBar(bar);
        CreateStatusBar(2);
        SetStatusText("Ready", 0);

        auto* panel = new wxPanel(this);
        auto* plot = new wxWindow(panel, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
        // A child of the frame, not of the panel, since frameSizer places it below the panel. The
        // width of -1 is left to the toolkit; only the height of 120 is requested.
        auto* log = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxSize(-1, 120), wxTE_MULTILINE | wxTE_READONLY);
        log->AppendText("Welcome\n");
        auto* notebook = new wxNotebook(panel, wxID_ANY);
        // Filled once ahead of the page loop and used by both pages: 16 channels, 5 messages and
        // 128 controllers, the last reading "127 Controller 127".
        wxArrayString channels, messages, controllers;
        for (int c = 1; c <= 16; ++c)
            channels.Add(wxString::Format("%d", c));
        for (const char* m : {"Control Change", "Aftertouch", "Pitch Bend Up", "Pitch Bend Down",
                              "Pitch Bend Both"})
            messages.Add(m);
        for (int n = 0; n < 128; ++n)
            controllers.Add(wxString::Format("%d Controller %d", n, n));
        for (const char* word : {"Breath", "Bite"}) {
            auto* page = new wxPanel(notebook);
            auto* grid = new wxGridBagSizer(0, 0);
            // Rows 0 to 7 each hold a label, a slider and a field. The slider stands at 500 of 0
            // to 1000, which matches the text "50.0 %"; nothing links the two afterwards.
            for (int k = 0; k < 8; ++k) {
                grid->Add(new wxStaticText(page, wxID_ANY, SETTINGS[k]), wxGBPosition(k, 0));
                grid->Add(
                    new wxSlider(page, wxID_ANY, 500, 0, 1000, wxDefaultPosition, wxSize(150, -1)),
                    wxGBPosition(k, 1), wxDefaultSpan, wxEXPAND);
                auto* field = new wxTextCtrl(page, wxID_ANY, "50.0 %", wxDefaultPosition,
                                             wxDefaultSize, wxTE_PROCESS_ENTER | wxTE_RIGHT);
                // Sized for the longer "+100.0 %" rather than the text shown, and
                // GetSizeFromTextSize adds the room for the borders.
                field->SetInitialSize(field->GetSizeFromTextSize(field->GetTextExtent("+100.0 %")));
                grid->Add(field, wxGBPosition(k, 2));
            }
            // Row 9 leaves row 8 empty as a gap, and the span covers all three columns.
            grid->Add(new wxButton(page, wxID_ANY, "&Reset sensitivity"), wxGBPosition(9, 0),
                      wxGBSpan(1, 3), wxEXPAND);
            // Row 10 stays empty too. The three boxes take rows 11, 12 and 13, each opening on the
            // first entry of its list, so none of the lists may be empty.
            int row = 11;
            for (const wxArrayString* items : {&channels, &messages, &controllers}) {
                grid->Add(new wxStaticText(page, wxID_ANY, "MIDI"), wxGBPosition(row, 0));
                grid->Add(new wxComboBox(page, wxID_ANY, (*items)[0], wxDefaultPosition,
                                         wxSize(150, -1), *items, wxCB_READONLY),
                          wxGBPosition(row, 1), wxDefaultSpan, wxEXPAND);
                ++row;
            }
            page->SetSizer(grid);
            notebook->AddPage(page, word);
        }
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(notebook, 0, wxEXPAND);
        auto* buttons = new wxGridSizer(2, 2, 5, 5);
        for (const char* label :
             {"Make &permanent", "&Save preset", "&Load preset", "Enable &monitor"})
            buttons->Add(new wxButton(panel, wxID_ANY, label), 0, wxEXPAND);
        column->Add(buttons, 0, wxEXPAND | wxTOP, 5);
        auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
        // Proportion 1 gives the plot all extra width; the column with 0 keeps its own.
        panelSizer->Add(plot, 1, wxEXPAND);
        panelSizer->Add(column, 0, wxEXPAND | wxLEFT, 5);
        panel->SetSizer(panelSizer);
        auto* frameSizer = new wxBoxSizer(wxVERTICAL);
        frameSizer->Add(panel, 1, wxEXPAND);
        frameSizer->Add(log, 0, wxEXPAND);
        // Comes last because the fit measures what the sizers hold by now: the frame gets the
        // smallest size that holds it all, which also becomes its minimum.
        SetSizerAndFit(frameSizer);
    }
};

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        // On the heap because a top-level window destroys itself after it is closed.
        auto* frame = new BareFrame;
        frame->Show(true);
        SetTopWindow(frame);
        // True lets the toolkit enter its event loop, which runs until the frame is closed; false
        // would end the program at once.
        return true;
    }
};
} // namespace

wxIMPLEMENT_APP(BareApp);
