// mvlctl doctor: the connection diagnosis (session/Diagnosis) in the terminal.
#pragma once

#include "Commands.h"

#include "session/Diagnosis.h"

#include <string>

// One JSON object per check, one per line: "check", "ok", "detail", "fix".
std::string DiagnosisJson(const Diagnosis& diagnosis);

// Prints the diagnosis of the controller `device` names (empty: the chosen one) as text or JSON;
// returns 0 when all is well, 1 when something is wrong, 3 when no controller is attached.
int DoctorCommand(CommandContext& context, DeviceProbe& probe, AlsaClientInfo& alsa,
                  const wxString& device, bool json);
