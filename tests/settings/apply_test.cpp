// Apply, Default, Revert, CLOSE and the check box: what is written, and each
// message under exactly its condition.
#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace settings_test {
namespace {

using Texts = std::vector<std::wstring>;

// Expected message texts are compared whole, so any change of wording in the program's messages
// has to be made here too.
const std::wstring kConnect = L"To make settings, connect the device and then execute once again.";
// Shown only after a write answered with 1, and only when a unit then reports itself in use.
const std::wstring kInUse =
    L"Device currently used by another application.\nTo have settings take effect, quit all such applications, then "
    L"restart the application.";
// Shown when any unit answers 2 or 3; it replaces the in-use text, as the case with results 1 and
// 3 shows.
const std::wstring kPowerCycle = L"To have settings changes take effect, switch the power off, then on again.";
// The Yes/No question CLOSE asks when the dialog's record differs from the one saved on the unit.
const std::wstring kApplyChanges = L"Apply configuration changes?";

// Fixture for the Apply, Default, Revert and CLOSE tests; its helpers work on SettingsTest's own
// backend ui_ and unit set units_.
class ApplyTest : public SettingsTest {
protected:
    // Answers the pending-change question with `answer` and records every box.
    void AnswerQuestionWith(int answer) {
        // Only the low four bits of a box type, the button set in Win32, decide: a Yes/No box gets
        // the answer even with icon flags added, and every other box is dismissed with IDOK.
        ui_.SetMessageBoxResponder(
            [answer](const ui::MessageBoxRecord& box) { return (box.type & 0xF) == MB_YESNO ? answer : IDOK; });
    }
    // Gives -2 when no dialog was recorded, so a comparison with IDOK fails cleanly instead of
    // calling back() on an empty list.
    INT_PTR MainResult() const { return ui_.Dialogs().empty() ? -2 : ui_.Dialogs().back().result; }
};

// The write results of all units combine into one outcome: 0 and unknown values show nothing, 1
// leads to an in-use query 100 ms later and a message only if a unit is in use, and 2 or 3 show
// the power-cycle text with no query, even when another unit answered 1.
TEST_F(ApplyTest, MessagesFollowTheCombinedResult) {
    static const struct {
        const char* name;
        std::vector<int> results;  // nResult of IOCTL_SET_SETTINGS of units 1, 2, ...
        // What every unit in the case answers to IOCTL_GET_IN_USE.
        vu::Report inUse;
        Texts messages;
        // Whether any IOCTL_GET_IN_USE request must be sent at all.
        bool inUseQuery;
    } kCases[] = {
        {"0", {0}, vu::Report::Yes, {}, false},
        {"1, not in use", {1}, vu::Report::No, {}, true},
        {"1, in use", {1}, vu::Report::Yes, {kInUse}, true},
        {"2", {2}, vu::Report::Yes, {kPowerCycle}, false},
        {"3", {3}, vu::Report::Yes, {kPowerCycle}, false},
        {"1 and 3", {1, 3}, vu::Report::Yes, {kPowerCycle}, false},
        {"1 and 0, in use", {1, 0}, vu::Report::Yes, {kInUse}, true},
        {"unknown 9", {9}, vu::Report::Yes, {}, false},
    };
    // Each case uses its own backend and unit set rather than the fixture's ui_ and units_, so
    // faults, logs and message boxes of one case cannot reach the next.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        vu::VirtualUnit units;
        vu::ScopedInstall install(units);
        // Units are numbered from 1: results[0] configures unit 1, results[1] unit 2.
        for (size_t i = 0; i < c.results.size(); ++i) {
            vu::UnitConfig config = Unit();
            config.setResult = static_cast<uint32_t>(c.results[i]);
            config.inUse = c.inUse;
            units.Configure(static_cast<int>(i) + 1, config);
        }
        // Snapshot taken at each pause the program makes, holding the pause length and the request
        // counts at that moment, so the order writes, pause, query can be checked.
        struct Pause {
            DWORD ms;
            size_t writes;
            size_t inUseQueries;
        };
        std::vector<Pause> pauses;
        ui.SetPauseObserver([&](DWORD ms) {
            pauses.push_back({ms, units.CountRequests(IOCTL_SET_SETTINGS), units.CountRequests(IOCTL_GET_IN_USE)});
        });
        // Moving the slider makes an edit, so Apply has a changed record to send.
        ui.DragSlider(IDC_SLD_BUFFER, 3);
        ui.Click(IDC_BTN_APPLY);
        ui.Do([&] {
            std::vector<std::wstring> shown;
            for (const auto& box : ui.MessageBoxes()) shown.push_back(box.text);
            EXPECT_EQ(shown, c.messages);
            // Exact equality: a box carrying any icon or other flag besides MB_OK fails.
            for (const auto& box : ui.MessageBoxes()) EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
            EXPECT_EQ(units.CountRequests(IOCTL_SET_SETTINGS), c.results.size()) << "written to every unit";
            EXPECT_EQ(units.CountRequests(IOCTL_GET_IN_USE) > 0, c.inUseQuery);
            // For "1, in use" there is one 100 ms pause, taken after the single write and before
            // any query; for "1 and 0, in use" the pause comes after both writes.
            if (c.inUseQuery) {
                // The query comes 100 ms after the writes.
                ASSERT_EQ(pauses.size(), 1u);
                EXPECT_EQ(pauses[0].ms, 100u);
                EXPECT_EQ(pauses[0].writes, c.results.size());
                EXPECT_EQ(pauses[0].inUseQueries, 0u);
            } else {
                EXPECT_TRUE(pauses.empty());
            }
            // Apply goes disabled again once the record has been written.
            EXPECT_FALSE(ui.IsEnabled(IDC_BTN_APPLY));
            EXPECT_EQ(ui.Focus(), ui.Item(IDOK)) << "the keyboard focus moves to CLOSE";
            EXPECT_TRUE(MainDialogRunning(ui));
        });
        // From here any Yes/No box fails the case: after Apply the saved record equals the edited
        // one, so CLOSE must not ask.
        ui.SetMessageBoxResponder([](const ui::MessageBoxRecord& box) {
            EXPECT_NE(box.type & 0xF, static_cast<UINT>(MB_YESNO)) << "the written record counts as saved";
            return IDNO;
        });
        ui.Click(IDOK);
        RunProgram();
        // back() is the main dialog; IDOK means CLOSE ended it, not a failure path.
        EXPECT_EQ(ui.Dialogs().back().result, IDOK);
    }
}

// Whether the unit is gone or its write fails, Apply shows only kConnect and ends the dialog with
// IDCANCEL, so the CLOSE click queued after it finds no dialog.
TEST_F(ApplyTest, NoUnitAtApplyTimeEndsTheDialog) {
    static const struct {
        const char* name;
        bool unplug;  // otherwise the unit is there but the write fails
    } kCases[] = {{"unit unplugged", true}, {"write fails", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        // Connect(1) uses the fixture's shared units_, so each case ends by plugging unit 1 back
        // in for the next.
        Connect(1);
        // Clearing faults and the log before the session lets the count below see only Apply's
        // request.
        units_.ClearFaults();
        units_.ClearLog();
        ui.DragSlider(IDC_SLD_BUFFER, 2);
        // The unit is removed, or the fault added, as a step inside the session after the edit, so
        // the opening read still succeeds.
        ui.Do([&] {
            if (c.unplug)
                units_.Unplug(1);
            else
                units_.AddFault(vu::Fault::Fail(IOCTL_SET_SETTINGS));
        });
        ui.Click(IDC_BTN_APPLY);
        ui.Click(IDOK);  // not reached: the dialog has ended
        RunProgram();
        std::vector<std::wstring> shown;
        for (const auto& box : ui.MessageBoxes()) shown.push_back(box.text);
        EXPECT_EQ(shown, Texts{kConnect});
        ASSERT_EQ(ui.Dialogs().size(), 1u);
        EXPECT_EQ(ui.Dialogs()[0].result, IDCANCEL);
        EXPECT_EQ(ui.PendingSteps(), 1u) << "the CLOSE click had no dialog left";
        // An unplugged unit gets no write; a failing one gets exactly one attempt.
        EXPECT_EQ(units_.CountRequests(IOCTL_SET_SETTINGS, 1), c.unplug ? 0u : 1u);
        // The poll timer is gone once the dialog has ended.
        EXPECT_EQ(ui.TimerCount(), 0u);
        units_.Plug(1);
    }
}

// Without an edit CLOSE writes and asks nothing; a unit reporting itself in use still gets the
// in-use message, and the responder checks it appears only once the poll timer is stopped.
TEST_F(ApplyTest, CloseRightAfterOpening) {
    for (vu::Report inUse : {vu::Report::Yes, vu::Report::No}) {
        SCOPED_TRACE(inUse == vu::Report::Yes ? "in use" : "not in use");
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        vu::UnitConfig config = Unit();
        config.inUse = inUse;
        Connect(1, config);
        ui.SetMessageBoxResponder([&](const ui::MessageBoxRecord&) {
            EXPECT_EQ(ui.TimerCount(), 0u) << "the poll timer still runs while the message is open";
            return IDOK;
        });
        // Before CLOSE exactly one timer, the poll, is running.
        ui.Do([&] { EXPECT_EQ(ui.TimerCount(), 1u); });
        ui.Click(IDOK);
        RunProgram();
        std::vector<std::wstring> shown;
        for (const auto& box : ui.MessageBoxes()) shown.push_back(box.text);
        EXPECT_EQ(shown, inUse == vu::Report::Yes ? Texts{kInUse} : Texts{});
        EXPECT_EQ(ui.Dialogs().back().result, IDOK);
        EXPECT_EQ(units_.CountRequests(IOCTL_SET_SETTINGS), 0u);
    }
}

// Default puts position 5 and a checked box into the dialog and sends nothing; CLOSE then asks
// only when that differs from the saved record, and only Yes writes it.
TEST_F(ApplyTest, DefaultThenCloseAsksOnlyWhenSomethingChanged) {
    // A saved bNoRateFollow of 1 shows as a cleared box, so "box clear" differs from the defaults
    // only in the box.
    static const struct {
        const char* name;
        int32_t savedPosition;
        uint32_t savedNoRateFollow;
        bool asked;
    } kCases[] = {
        {"position 7", 7, 0, true},
        {"box clear", 5, 1, true},
        {"already the defaults", 5, 0, false},
    };
    for (int answer : {IDNO, IDYES}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << (answer == IDYES ? ", Yes" : ", No"));
            ui::HeadlessBackend ui;
            ui::SetBackend(&ui);
            vu::UnitConfig config = Unit();
            config.settings.nBufPos = c.savedPosition;
            config.settings.bNoRateFollow = c.savedNoRateFollow;
            config.settings.bLowLatency = 0;
            Connect(1, config);
            // Clearing the log after the opening leaves only writes made by Default or CLOSE for
            // Requests to count.
            units_.ClearLog();
            ui.SetMessageBoxResponder([answer](const ui::MessageBoxRecord&) { return answer; });
            ui.Click(IDC_BTN_DEFAULT);
            ui.Do([&] {
                EXPECT_EQ(ui.SliderPos(IDC_SLD_BUFFER), 5);
                EXPECT_EQ(ui.CheckState(IDC_CHK_MATCH_ASIO_RATE), BST_CHECKED);
                // Apply is enabled after Default even when nothing differs, as in "already the
                // defaults".
                EXPECT_TRUE(ui.IsEnabled(IDC_BTN_APPLY));
                EXPECT_EQ(Requests(IOCTL_SET_SETTINGS), 0u) << "Default sends nothing";
            });
            ui.Click(IDOK);
            RunProgram();
            std::vector<std::wstring> shown;
            for (const auto& box : ui.MessageBoxes()) shown.push_back(box.text);
            EXPECT_EQ(shown, c.asked ? Texts{kApplyChanges} : Texts{});
            if (c.asked) {
                EXPECT_EQ(ui.MessageBoxes()[0].type, static_cast<UINT>(MB_YESNO));
            }
            // For "position 7": Yes writes position 5 and sets bNoRateFollow to 0; No leaves 7 and
            // the saved flag on the unit.
            const bool written = c.asked && answer == IDYES;
            EXPECT_EQ(Requests(IOCTL_SET_SETTINGS), written ? 1u : 0u);
            const DRV_SETTINGS unit = units_.Config(1).settings;
            EXPECT_EQ(unit.nBufPos, written ? 5 : c.savedPosition);
            EXPECT_EQ(unit.bNoRateFollow, written ? 0u : c.savedNoRateFollow);
            EXPECT_EQ(ui.Dialogs().back().result, IDOK);
        }
    }
}

// Esc and the IDCANCEL button both act as Revert: the saved record, position 6 with the box
// checked, comes back, Apply goes disabled and the dialog stays open.
TEST_F(ApplyTest, RevertRestoresTheSavedRecordAndKeepsTheDialogOpen) {
    for (bool useKey : {false, true}) {
        SCOPED_TRACE(useKey ? "Esc" : "Revert button");
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        vu::UnitConfig config = Unit();
        config.settings.nBufPos = 6;
        Connect(1, config);
        ui.SetMessageBoxResponder([](const ui::MessageBoxRecord& box) {
            ADD_FAILURE() << "unexpected message box";
            // The responder only reports a failure; its answer keeps the program running if a box
            // appears anyway.
            return box.type == MB_YESNO ? IDNO : IDOK;
        });
        ui.DragSlider(IDC_SLD_BUFFER, 2);
        ui.Click(IDC_CHK_MATCH_ASIO_RATE);
        // One click clears the box, so the record opened with it checked.
        ui.Do([&] { EXPECT_EQ(ui.CheckState(IDC_CHK_MATCH_ASIO_RATE), BST_UNCHECKED); });
        if (useKey)
            ui.PressKey(VK_ESCAPE);
        else
            ui.Click(IDCANCEL);
        ui.Do([&] {
            EXPECT_TRUE(MainDialogRunning(ui)) << "Revert never closes the dialog";
            EXPECT_EQ(ui.SliderPos(IDC_SLD_BUFFER), 6);
            EXPECT_EQ(ui.CheckState(IDC_CHK_MATCH_ASIO_RATE), BST_CHECKED);
            EXPECT_FALSE(ui.IsEnabled(IDC_BTN_APPLY));
            // Right after Revert the buffer line still shows the value for position 2; after the
            // next 330 ms tick it shows 384 samples, the value for position 6 at 44100 Hz.
            EXPECT_EQ(ui.Text(IDC_STC_ASIO_BUFFER), L"   64 samples ( 44100 Hz)")
                << "the line follows at the next tick";
        });
        ui.Wait(330);
        ui.Do([&] { EXPECT_EQ(ui.Text(IDC_STC_ASIO_BUFFER), L"  384 samples ( 44100 Hz)"); });
        ui.Click(IDOK);
        RunProgram();
        EXPECT_EQ(ui.Dialogs().back().result, IDOK);
        EXPECT_EQ(units_.CountRequests(IOCTL_SET_SETTINGS), 0u);
    }
}

// Undoing an edit by hand leaves Apply enabled, but CLOSE compares the dialog with the saved
// record, finds no difference and asks nothing.
TEST_F(ApplyTest, ChangesUndoneByHandDoNotCountAsPending) {
    static const struct {
        const char* name;
        // A plain function pointer: the lambdas in the table capture nothing, so they convert to
        // it.
        void (*act)(ui::HeadlessBackend&);
    } kCases[] = {
        {"box clicked twice",
         [](ui::HeadlessBackend& ui) {
             ui.Click(IDC_CHK_MATCH_ASIO_RATE);
             ui.Click(IDC_CHK_MATCH_ASIO_RATE);
         }},
        {"slider moved away and back",
         [](ui::HeadlessBackend& ui) {
             // The slider goes to 8 and back to 5, the position it opened with.
             ui.DragSlider(IDC_SLD_BUFFER, 8);
             ui.DragSlider(IDC_SLD_BUFFER, 5);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        Connect(1);
        c.act(ui);
        ui.Do([&] { EXPECT_TRUE(ui.IsEnabled(IDC_BTN_APPLY)) << "Apply is only a hint"; });
        ui.Click(IDOK);
        RunProgram();
        EXPECT_TRUE(ui.MessageBoxes().empty());
        EXPECT_EQ(ui.Dialogs().back().result, IDOK);
    }
}

// Return takes the CLOSE path: with an edit pending it asks once, and Yes writes the record before
// the dialog ends with IDOK.
TEST_F(ApplyTest, EnterActsAsClose) {
    Connect(1);
    // CLOSE stops the poll before it asks: no tick can run under the question.
    int asked = 0;
    ui_.SetMessageBoxResponder([&](const ui::MessageBoxRecord& box) {
        // Counting every box makes a second question or any message fail the test.
        ++asked;
        EXPECT_TRUE(MainDialogRunning(ui_));
        EXPECT_EQ(ui_.TimerCount(), 0u) << "the poll timer still runs while the question is open";
        return (box.type & 0xF) == MB_YESNO ? IDYES : IDOK;
    });
    ui_.DragSlider(IDC_SLD_BUFFER, 3);
    ui_.Do([&] { EXPECT_EQ(ui_.TimerCount(), 1u) << "the poll runs until CLOSE"; });
    ui_.PressKey(VK_RETURN);
    RunProgram();
    EXPECT_EQ(asked, 1);
    std::vector<std::wstring> shown;
    for (const auto& box : ui_.MessageBoxes()) shown.push_back(box.text);
    EXPECT_EQ(shown, Texts{kApplyChanges});
    EXPECT_EQ(MainResult(), IDOK);
    EXPECT_EQ(units_.Config(1).settings.nBufPos, 3) << "Yes writes the edits";
}

// Apply sends the record read from unit 1, with the dialog's edits, to every present unit, here
// units 1 and 3.
TEST_F(ApplyTest, ApplyWritesTheEditedRecordToEveryUnit) {
    vu::UnitConfig first = Unit();
    // Values in fields the dialog does not show reveal whether they are carried unchanged through
    // the write.
    first.settings.rates[0].nRate = 44100;
    first.settings.rates[0].params[0] = 77;
    first.settings.dwUnused292 = 9;
    Connect(1, first);
    Connect(3, Unit());
    ui_.DragSlider(IDC_SLD_BUFFER, 2);
    // One click clears the box, which the written record shows as bNoRateFollow 1.
    ui_.Click(IDC_CHK_MATCH_ASIO_RATE);
    ui_.Click(IDC_BTN_APPLY);
    ui_.Click(IDOK);
    RunProgram();
    EXPECT_TRUE(ui_.MessageBoxes().empty()) << "after Apply nothing is pending";
    for (int unit : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const DRV_SETTINGS written = units_.Config(unit).settings;
        EXPECT_EQ(written.nBufPos, 2);
        EXPECT_EQ(written.bNoRateFollow, 1u);
        EXPECT_EQ(written.bLowLatency, 1u);
        // The record read from unit 1 goes to every unit, its opaque parts unchanged.
        EXPECT_EQ(written.rates[0].params[0], 77);
        EXPECT_EQ(written.dwUnused292, 9u);
    }
    // Every logged write, to either unit, carries an input of 340 bytes.
    for (const vu::LogEntry& entry : units_.Requests(IOCTL_SET_SETTINGS)) EXPECT_EQ(entry.inSize, 340u);
}

}  // namespace
}  // namespace settings_test
