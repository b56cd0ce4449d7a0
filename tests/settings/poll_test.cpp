// The poll every 330 ms: units plugged and unplugged while the dialog is open,
// the rate list following the unit, and no poll while the rate list is open.
#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace settings_test {
namespace {

using Texts = std::vector<std::wstring>;

// Fixture for the poll tests, working on the shared ui_ and units_.
class PollTest : public SettingsTest {
protected:
    // Closes the dialog at the end of a session without a question.
    void Finish() {
        // No answers any question, so Finish ends the session whatever edits a test left behind.
        ui_.SetMessageBoxResponder([](const ui::MessageBoxRecord&) { return IDNO; });
        ui_.Click(IDOK);
        RunProgram();
        EXPECT_FALSE(ui_.ScriptExhausted());
    }
};

// A unit plugged in appears at the next poll without moving the selection; when the selected unit
// goes, the lowest present unit is selected with its rate; with no unit both lists are disabled
// and no message shows; plugging a unit back enables them again.
TEST_F(PollTest, SelectionFollowsUnitsPluggedAndUnplugged) {
    Connect(1, Unit({44100, 48000}, 44100));
    // Unit 2 is connected as a step inside the session, after the dialog has opened.
    ui_.Do([&] { Connect(2, Unit({44100, 48000}, 48000)); });
    ui_.Wait(330);
    ui_.Do([&] {
        EXPECT_EQ(ui_.Items(IDC_CMB_DEVICE), (Texts{L"Calvera", L"Calvera(2)"}));
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_DEVICE), L"Calvera") << "the selected unit stays selected";
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 44100 Hz");
        units_.Unplug(1);
    });
    ui_.Wait(330);
    ui_.Do([&] {
        EXPECT_EQ(ui_.Items(IDC_CMB_DEVICE), (Texts{L"Calvera(2)"}));
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_DEVICE), L"Calvera(2)") << "moved to the lowest present unit";
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 48000 Hz") << "the rate of the unit now selected";
        units_.Unplug(2);
    });
    ui_.Wait(330);
    ui_.Do([&] {
        EXPECT_EQ(ui_.Items(IDC_CMB_DEVICE), Texts{});
        EXPECT_EQ(ui_.Selection(IDC_CMB_DEVICE), -1);
        EXPECT_FALSE(ui_.IsEnabled(IDC_CMB_DEVICE));
        EXPECT_FALSE(ui_.IsEnabled(IDC_CMB_FREQ));
        EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 48000 Hz"})) << "the rate list keeps its items";
        EXPECT_TRUE(Messages().empty());
        units_.Plug(2);
    });
    ui_.Wait(330);
    ui_.Do([&] {
        EXPECT_TRUE(ui_.IsEnabled(IDC_CMB_DEVICE));
        EXPECT_TRUE(ui_.IsEnabled(IDC_CMB_FREQ));
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_DEVICE), L"Calvera(2)");
    });
    Finish();
}

// Picking a rate sends one IOCTL_SET_DRIVER_RATE to unit 1 with 96000 as its second word; the list
// shows the pick until the next poll, which brings back the status rate 48000 whether the unit
// refused or just kept running.
TEST_F(PollTest, PickedRateTheUnitDoesNotTakeSnapsBack) {
    static const struct {
        const char* name;
        bool refuse;  // the request fails; otherwise the unit keeps its status rate
    } kCases[] = {{"unit keeps running at 48000", false}, {"unit refuses the request", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        vu::UnitConfig config = Unit({44100, 48000, 96000}, 48000);
        config.clockStatus.nDriverRate = 48000;
        Connect(1, config);
        // Faults and log are cleared after Connect so the count below sees only the pick's
        // request.
        units_.ClearFaults();
        if (c.refuse) units_.AddFault(vu::Fault::Fail(IOCTL_SET_DRIVER_RATE));
        units_.ClearLog();
        ui.Do([&] { EXPECT_EQ(ui.SelectedText(IDC_CMB_FREQ), L" 48000 Hz"); });
        ui.PickItem(IDC_CMB_FREQ, 2);
        ui.Do([&] {
            EXPECT_EQ(ui.SelectedText(IDC_CMB_FREQ), L" 96000 Hz") << "what the user picked, until the next poll";
            const std::vector<vu::LogEntry> sets = units_.Requests(IOCTL_SET_DRIVER_RATE);
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(sets[0].unit, 1);
            EXPECT_EQ(sets[0].Word(0), 0u);
            EXPECT_EQ(sets[0].Word(1), 96000u);
        });
        ui.Wait(330);
        ui.Do([&] { EXPECT_EQ(ui.SelectedText(IDC_CMB_FREQ), L" 48000 Hz"); });
        ui.Click(IDOK);
        RunProgram();
        EXPECT_TRUE(ui.MessageBoxes().empty()) << "a rate change is not part of Apply";
    }
}

// When the unit takes the picked rate, later polls keep it selected; 1000 ms covers three polls.
TEST_F(PollTest, PickedRateTheUnitTakesStaysSelected) {
    Connect(1, Unit({44100, 48000, 96000}, 44100));
    ui_.PickItem(IDC_CMB_FREQ, 2);
    ui_.Wait(1000);
    ui_.Do([&] {
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 96000 Hz");
        EXPECT_EQ(units_.Config(1).driverRate, 96000u);
    });
    Finish();
}

// Opening the rate list removes timer 1 and no request goes out for a minute; closing it restarts
// the timer, and the first poll comes a full 330 ms later: none at 329, one at 330.
TEST_F(PollTest, NoPollWhileTheRateListIsOpen) {
    Connect(1);
    ui_.OpenDropDown(IDC_CMB_FREQ);
    ui_.Do([&] {
        EXPECT_FALSE(ui_.HasTimer(ui_.ActiveDialog(), 1));
        units_.ClearLog();
    });
    ui_.Wait(60000);
    ui_.Do([&] { EXPECT_EQ(Requests(0), 0u) << "a minute with the list open: no request at all"; });
    ui_.CloseDropDown(IDC_CMB_FREQ);
    ui_.Do([&] { EXPECT_TRUE(ui_.HasTimer(ui_.ActiveDialog(), 1)); });
    ui_.Wait(329);
    ui_.Do([&] { EXPECT_EQ(Requests(IOCTL_GET_CLOCK_STATUS), 0u) << "not before 330 ms"; });
    ui_.Wait(1);
    ui_.Do([&] { EXPECT_EQ(Requests(IOCTL_GET_CLOCK_STATUS), 1u) << "polled 330 ms after closing"; });
    Finish();
}

// Three periods, each checked one millisecond before its 330 ms mark and at the mark.
TEST_F(PollTest, PollsEvery330Milliseconds) {
    Connect(1);
    ui_.Do([&] { units_.ClearLog(); });
    for (size_t tick = 1; tick <= 3; ++tick) {
        ui_.Wait(329);
        // The steps run later, in the session: each keeps its own tick.
        ui_.Do([this, tick] { EXPECT_EQ(Requests(IOCTL_GET_CLOCK_STATUS), tick - 1) << "a poll before its time"; });
        ui_.Wait(1);
        ui_.Do([this, tick] { EXPECT_EQ(Requests(IOCTL_GET_CLOCK_STATUS), tick) << "no poll at its time"; });
    }
    Finish();
}

// A poll that finds the same units and the same rates leaves both lists as
// they are: an item the lists would lose in a rebuild (here its data, marked by
// the test) survives the poll, and goes at the first poll after a change.
TEST_F(PollTest, NoRebuildWhileNothingChanges) {
    // kMark is written into the first item's data; a rebuild of the list replaces it, so its
    // survival shows no rebuild happened.
    constexpr DWORD_PTR kMark = 0x5A5A;
    static const struct {
        const char* name;
        int list;
        void (*change)(vu::VirtualUnit&);
    } kCases[] = {
        {"unit list", IDC_CMB_DEVICE, [](vu::VirtualUnit& units) { units.Configure(2, Unit()); }},
        {"rate list", IDC_CMB_FREQ,
         [](vu::VirtualUnit& units) {
             // Adding 96000 to a copy of unit 1's config gives the next poll a different rate set.
             vu::UnitConfig changed = units.Config(1);
             changed.rates[changed.rateCount++] = 96000;
             units.Configure(1, changed);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ui::HeadlessBackend ui;
        ui::SetBackend(&ui);
        // Emptying the shared units leaves only unit 1 present, and later unit 2 in the unit-list
        // case.
        ASSERT_TRUE(units_.Configure(vu::UnitSet()));
        Connect(1, Unit({44100, 48000}, 44100));
        ui.Do([&] { ui.ComboSetItemData(ui.Item(c.list), 0, kMark); });
        // Three polls with nothing changed.
        ui.Wait(3 * 330);
        ui.Do([&] {
            EXPECT_EQ(ui.ItemData(c.list).at(0), kMark) << "rebuilt without a change";
            c.change(units_);
        });
        ui.Wait(330);
        ui.Do([&] { EXPECT_NE(ui.ItemData(c.list).at(0), kMark) << "not rebuilt after a change"; });
        ui.SetMessageBoxResponder([](const ui::MessageBoxRecord&) { return IDNO; });
        ui.Click(IDOK);
        RunProgram();
    }
}

TEST_F(PollTest, AFailedRateQueryCountsAsUnsupported) {
    // The second query of the opening poll, 48000 Hz, fails; the next poll asks again.
    Connect(1, Unit({44100, 48000, 96000}, 44100));
    // From(2).Times(1) fails that single request; every later IOCTL_CHECK_RATE answers normally.
    units_.AddFault(vu::Fault::Fail(IOCTL_CHECK_RATE).From(2).Times(1));
    ui_.Do([&] { EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 96000 Hz"})); });
    ui_.Wait(330);
    ui_.Do([&] { EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 48000 Hz", L" 96000 Hz"})); });
    Finish();
}

// Picking unit 2 sends it one status request at once, without waiting for the tick; its rates are
// the same set in another order, so the items stay and only the selection moves to 48000; picking
// unit 3 rebuilds the list from its rates.
TEST_F(PollTest, PickingAUnitPollsItAtOnce) {
    Connect(1, Unit({44100, 48000}, 44100));
    Connect(2, Unit({48000, 44100}, 48000));
    Connect(3, Unit({44100, 88200, 176400}, 88200));
    ui_.Do([&] { units_.ClearLog(); });
    ui_.PickItem(IDC_CMB_DEVICE, 1);
    ui_.Do([&] {
        EXPECT_EQ(Requests(IOCTL_GET_CLOCK_STATUS, 2), 1u);
        EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 48000 Hz"})) << "same rates: same items";
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 48000 Hz") << "the rate of unit 2";
    });
    ui_.PickItem(IDC_CMB_DEVICE, 2);
    ui_.Do([&] {
        EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 88200 Hz", L"176400 Hz"}));
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 88200 Hz");
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_DEVICE), L"Calvera(3)");
    });
    ui_.Wait(330);
    ui_.Do([&] { EXPECT_EQ(ui_.SelectedText(IDC_CMB_DEVICE), L"Calvera(3)") << "the poll keeps the user's unit"; });
    Finish();
}

// While status requests fail, the poll leaves items and selection as they are and asks about no
// rate; once the fault is cleared the next poll shows the added 96000 and selects the new driver
// rate 48000.
TEST_F(PollTest, FailedStatusRequestLeavesTheRateList) {
    Connect(1, Unit({44100, 48000}, 44100));
    ui_.Do([&] {
        units_.AddFault(vu::Fault::Fail(IOCTL_GET_CLOCK_STATUS));
        vu::UnitConfig changed = units_.Config(1);
        changed.rates[changed.rateCount++] = 96000;
        changed.driverRate = 48000;
        units_.Configure(1, changed);
    });
    ui_.Wait(330);
    ui_.Do([&] {
        EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 48000 Hz"}));
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 44100 Hz");
        // Seven is one query per rate of kRateList, all from the opening poll.
        EXPECT_EQ(Requests(IOCTL_CHECK_RATE), 7u) << "only the opening's queries";
        units_.ClearFaults();
    });
    ui_.Wait(330);
    ui_.Do([&] {
        EXPECT_EQ(ui_.Items(IDC_CMB_FREQ), (Texts{L" 44100 Hz", L" 48000 Hz", L" 96000 Hz"}));
        EXPECT_EQ(ui_.SelectedText(IDC_CMB_FREQ), L" 48000 Hz");
    });
    Finish();
}

}  // namespace
}  // namespace settings_test
