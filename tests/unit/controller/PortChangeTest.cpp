/*
 * Checks the verdict on three typed ports against the ports in force, and the refusal text for
 * each verdict. The text must be a whole number in range, the three must differ, and they must not
 * be in force already. The last rule holds only while the bridge is serving, so entering the same
 * ports again can serve as a retry.
 */
#include "PortChange.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(PortChange, RefusesWhatCannotBeServedAndWhatIsInForce)
{
    // The order is studio, control, feedback, as in the calls below.
    NetworkPorts const inForce { 4777, 5000, 8000 };
    struct Case {
        char const* name;
        std::string_view studio, control, feedback;
        bool serving;
        PortChangeVerdict verdict;
    };
    // Outer white space, a plus sign and leading zeros are accepted, so " 4777\n" is 4777 and
    // "08001" is 8001; a space inside or a decimal point is not. Comparison is by number: "08000"
    // equals the 8000 in force. The range is checked even when nothing is served.
    Case const cases[] = {
        { "new ports", "4778", "5001", "8001", true, PortChangeVerdict::Apply },
        { "one changed, typed loosely", " 4777\n", "+5000", "08001", true, PortChangeVerdict::Apply },
        { "below 1024", "1023", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "above 65535", "4777", "65536", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "negative", "-1", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "empty", "", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "a fraction", "4777", "5000", "8000.0", true, PortChangeVerdict::NotWholeNumbers },
        { "inner space", "47 77", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "invalid while not served", "1023", "5000", "8000", false, PortChangeVerdict::NotWholeNumbers },
        { "studio equals control across protocols", "5001", "5001", "8000", true, PortChangeVerdict::NotDistinct },
        { "control equals feedback", "4777", "8000", "8000", true, PortChangeVerdict::NotDistinct },
        { "the ports in force", " 4777 ", "+5000", "08000", true, PortChangeVerdict::AlreadyActive },
        { "the ports in force, not served: a retry", "4777", "5000", "8000", false, PortChangeVerdict::Apply },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(assessPortChange(row.studio, row.control, row.feedback, inForce, row.serving).verdict, row.verdict);
    }
    // Three different numbers, so a swap of two fields would show.
    EXPECT_EQ(assessPortChange("4778", "5001", "8001", inForce, true).ports, (NetworkPorts { 4778, 5001, 8001 }));
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::NotWholeNumbers), "Ports must be whole numbers from 1024 to 65535");
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::NotDistinct),
        "Studio, OSC control and OSC feedback ports must be different");
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::AlreadyActive), "Network ports are already active");
    // Apply is no refusal and has no text.
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::Apply), "");
}
