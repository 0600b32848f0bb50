/*
 * Writes small INI files to a temporary folder and checks what readBridgeSettings makes of them.
 * settingsFrom does the whole round trip, so a test states only the stored lines and the fields it
 * expects. An empty file pins the defaults; the other tests show which stored values are kept and
 * which give way to a default without an error.
 */
#include "BridgeSettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

using namespace bridge;

namespace {

// The settings as a user's configuration file holds them, so stored types are what QSettings reads back.
BridgeSettings settingsFrom(std::string const& fileContents)
{
    // Declared before the QSettings object so that it is destroyed after it; the folder is gone
    // once the settings are returned.
    QTemporaryDir folder;
    auto const path = folder.filePath(QStringLiteral("OrvandoRuvozeBridge.conf"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before QSettings reads it. Keys under [General] are looked up without a group prefix.
    std::ofstream(path.toStdString()) << "[General]\n" << fileContents;
    QSettings const settings(path, QSettings::IniFormat);
    return readBridgeSettings(settings);
}

} // namespace

TEST(BridgeSettings, EmptySettingsGiveTheDefaults)
{
    auto const settings = settingsFrom("");
    EXPECT_EQ(settings.services.studioPort, 4777);
    EXPECT_EQ(settings.services.oscControlPort, 5000);
    EXPECT_EQ(settings.services.oscFeedbackPort, 8000);
    EXPECT_EQ(settings.services.playbackLayerName, "Playback");
    EXPECT_TRUE(settings.networkInterfaceID.empty());
    EXPECT_FALSE(settings.suppressVectorworksViewerWarning);
    EXPECT_TRUE(settings.services.hostedStudioOrigin.starts_with("https://"));
    EXPECT_TRUE(settings.services.hostedStudioOrigin.ends_with(".example"));
    EXPECT_EQ(settings.services.requestBudgetBytes, 1073741824u);
}

TEST(BridgeSettings, StoredValuesOutOfRangeOrOfTheWrongTypeFallBack)
{
    struct Case {
        std::string stored;
        int studioPort;
    };
    // Both ends of the range are kept, 1024 and 65535, while 65536 just above gives 4777. The
    // fraction 5000.5 is refused as well, not cut down to 5000.
    Case const cases[] = {
        { "OrvandoRuvozeStudioPort=80\n", 4777 },
        { "OrvandoRuvozeStudioPort=65536\n", 4777 },
        { "OrvandoRuvozeStudioPort=1024\n", 1024 },
        { "OrvandoRuvozeStudioPort=65535\n", 65535 },
        { "OrvandoRuvozeStudioPort=abc\n", 4777 },
        { "OrvandoRuvozeStudioPort=0\n", 4777 },
        { "OrvandoRuvozeStudioPort=5000.5\n", 4777 },
        { "OrvandoRuvozeStudioPort=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQPointF\\0@\\0\\0\\0\\0\\0\\0\\0@"
          "\\b\\0\\0\\0\\0\\0\\0)\n",
            4777 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(settingsFrom(row.stored).services.studioPort, row.studioPort);
    }
}

TEST(BridgeSettings, StoredStringsAndFlags)
{
    // The layer key is present with an empty value, which differs from a missing key: that one
    // gives "Playback".
    auto const settings = settingsFrom("OrvandoRuvozePlaybackLayer=\"\"\nOrvandoRuvozeNetworkInterface=eth0:10.0.0.2\n"
                                       "OrvandoRuvozeSuppressVectorworksViewerWarning=true\n"
                                       "OrvandoRuvozeOSCControlPort=7000\nOrvandoRuvozeOSCFeedbackPort=7000\n");
    EXPECT_EQ(settings.services.playbackLayerName, "") << "an empty stored name is used as stored";
    EXPECT_EQ(settings.networkInterfaceID, "eth0:10.0.0.2");
    EXPECT_TRUE(settings.suppressVectorworksViewerWarning);
    EXPECT_EQ(settings.services.oscControlPort, 7000);
    EXPECT_EQ(settings.services.oscFeedbackPort, 7000) << "ports are not compared with each other at start-up";

    // QVariant's own conversion takes a string such as "maybe" for true, so this fails if the flag
    // is read with a plain toBool.
    EXPECT_FALSE(
        settingsFrom("OrvandoRuvozeSuppressVectorworksViewerWarning=maybe\n").suppressVectorworksViewerWarning);
    // Checks the scheme alone: an http origin must not come through as stored.
    EXPECT_TRUE(settingsFrom("OrvandoRuvozeHostedStudioOrigin=http://insecure.example\n")
                    .services.hostedStudioOrigin.starts_with("https://"));
    EXPECT_EQ(settingsFrom("OrvandoRuvozeHostedStudioOrigin=https://studio.example.org\n").services.hostedStudioOrigin,
        "https://studio.example.org");
}
