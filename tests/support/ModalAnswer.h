// An expectation of one of the program's own modal dialogs for wxTEST_DIALOG: `action` answers
// the dialog (it is not really shown, so actions call its handlers directly) and its result is
// what ShowModal returns.
#pragma once

#include <wx/testing.h>

#include <functional>
#include <utility>

template <class Dialog>
class ModalAnswer : public wxExpectModalBase<Dialog>
{
public:
    using Action = std::function<int(Dialog&)>;
    explicit ModalAnswer(Action action) : action(std::move(action)) {}

protected:
    int OnInvoked(Dialog* dialog) const override { return action(*dialog); }

private:
    Action action;
};
