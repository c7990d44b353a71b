// mvlctl doctor on a fixture computer: the JSON lines carry each check whole, the text is safe for
// the terminal, and the exit status is the diagnosis'.
#include "Doctor.h"

#include "support/DiagnosisFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <sstream>

using testing::HasSubstr;
using testing::Not;

namespace {
// Runs DoctorCommand against a simulated computer and checks its text, its JSON lines and its exit
// status. A Doctor owns the simulated computer, and each test plugs in a controller or sets an
// error there before calling run. State stays between runs, so one test can go from no controller
// (3) to a working one (0); a failed check on an attached controller gives 1.
const std::string NAME = "Breath Controller 3.1-17000001";

// Opens no device whatever the path. The doctor still reports that all is well with it, so its HID
// verdict comes from the probe instead.
class NullHid : public HidApi
{
public:
    std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }
};

struct Doctor
{
    DiagnosisFixture computer{"doctor"};
    NullHid hid;
    std::ostringstream out, errors;

    int run(bool json, const wxString& device = wxString())
    {
        // Emptied before each run, so that a match cannot come from an earlier run's text; errors
        // is left to accumulate.
        out.str("");
        CommandContext context{computer.midi, hid, *computer.config, out, errors};
        return DoctorCommand(context, computer.probe, computer.alsa, device, json);
    }
};

TEST(DoctorTest, JsonIsOneObjectPerCheckWithCheckOkDetailAndFix)
{
    Doctor doctor;
    doctor.computer.Plug("1-2", NAME, 1, 3);
    // The controller is attached but its HID node refuses access, hence status 1 rather than 3.
    doctor.computer.probe.openErrors[doctor.computer.Node("hidraw3")] = EACCES;
    EXPECT_EQ(doctor.run(true), 1);
    const Diagnosis diagnosis = doctor.computer.Run();

    std::istringstream lines(doctor.out.str());
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        // Stops at a surplus line before the index below runs past the end; the count after the
        // loop catches missing lines.
        ASSERT_LT(n, diagnosis.checks.size()) << line;
        // ordered_json keeps the keys as written. The plain json type sorts them, which would put
        // "ok" last and hide the real order.
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto& item : object.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"check", "ok", "detail", "fix"}));
        const DiagnosisCheck& check = diagnosis.checks[n++];
        EXPECT_EQ(object["check"], check.check);
        EXPECT_EQ(object["ok"], check.ok);
        EXPECT_EQ(object["detail"], check.detail);
        EXPECT_EQ(object["fix"], check.fix);
    }
    EXPECT_EQ(n, diagnosis.checks.size());
    EXPECT_THAT(doctor.out.str(), HasSubstr("\"check\":\"HID\",\"ok\":false"));
}

TEST(DoctorTest, ExitStatusIsZeroWhenAllIsWellAndThreeWithoutController)
{
    Doctor doctor;
    EXPECT_EQ(doctor.run(false), 3);
    EXPECT_THAT(doctor.out.str(), HasSubstr("No controller is attached."));
    doctor.computer.Plug("1-2", NAME, 1, 3);
    EXPECT_EQ(doctor.run(false), 0);
    EXPECT_THAT(doctor.out.str(), HasSubstr("All is well."));
    // Named, another controller is not attached; the one that is, is named.
    EXPECT_EQ(doctor.run(false, "Breath Controller 2"), 3);
    EXPECT_THAT(doctor.out.str(),
                HasSubstr("PROBLEM  USB device: no controller attached is named \"Breath "
                          "Controller 2\"; attached: \"" +
                          NAME + "\"\n         To fix: Name one of those"));
}

TEST(DoctorTest, AProductStringCannotActOnTheTerminal)
{
    Doctor doctor;
    // ESC ] 0 ; up to BEL is the sequence that sets a terminal's window title.
    doctor.computer.Plug("1-2", "Breath Controller 3.1-17000001\x1b]0;owned\x07", 1, 3);
    doctor.run(false);
    EXPECT_THAT(doctor.out.str(), Not(HasSubstr("\x1b")));
    EXPECT_THAT(doctor.out.str(), HasSubstr("Breath Controller 3.1-17000001"));
    // JSON escapes it as JSON does.
    doctor.run(true);
    EXPECT_THAT(doctor.out.str(), Not(HasSubstr("\x1b")));
    // The control character survives as six printable characters, so a JSON reader gets the full
    // name back.
    EXPECT_THAT(doctor.out.str(), HasSubstr("\\u001b]0;owned"));
}
} // namespace
