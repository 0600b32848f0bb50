/*
 * Checks how readVideoPipelineSettings() reads an array of named pipelines from an INI file. Each
 * row's text is written to a real file and read back through QSettings, and the resulting list is
 * compared with the expected one, order included.
 */
#include "VideoPipelineSettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

using namespace bridge;

namespace {

// The pipelines as a user's configuration file holds them, so that QSettings' own reading of quotes and commas
// is what the test sees.
std::vector<VideoPipelineSetting> pipelinesFrom(std::string const& fileContents)
{
    // The folder and its file are deleted when this goes out of scope, after the result has been
    // built.
    QTemporaryDir folder;
    auto const path = folder.filePath(QStringLiteral("OrvandoRuvozeBridge.conf"));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // QSettings opens the file.
    std::ofstream(path.toStdString()) << fileContents;
    QSettings settings(path, QSettings::IniFormat);
    return readVideoPipelineSettings(settings);
}

} // namespace

TEST(VideoPipelineSettings, ReadsTheArrayInItsOrder)
{
    struct Case {
        char const* name;
        std::string stored;
        std::vector<VideoPipelineSetting> expected;
    };
    // QSettings splits an unquoted value at its commas into a list, so "video/x-raw,width=1920"
    // has to be joined again. In the row with gaps the numbers decide the order, not the place in
    // the file: 3 is dropped for its empty pipeline, while 4 is kept with an empty name. With
    // size=1 a second entry is ignored although the file holds it.
    Case const cases[] = {
        { "None", "[General]\nOrvandoRuvozeStudioPort=4777\n", {} },
        { "QuotedAsDocumented",
            "[OrvandoRuvozeVideoPipelines]\n1\\name=Stage camera\n"
            "1\\pipeline=\"videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1\"\nsize=1\n",
            { { "Stage camera", "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1" } } },
        { "UnquotedCommasStayInTheDescription",
            "[OrvandoRuvozeVideoPipelines]\n1\\name=Wide\n1\\pipeline=videotestsrc ! video/x-raw,width=1920\nsize=1\n",
            { { "Wide", "videotestsrc ! video/x-raw,width=1920" } } },
        { "OrderAndGapsAndEmptyPipelines",
            "[OrvandoRuvozeVideoPipelines]\n2\\name=Second\n2\\pipeline=videotestsrc pattern=ball\n"
            "1\\name=First\n1\\pipeline=v4l2src device=/dev/video2\n3\\name=Empty\n3\\pipeline=\n"
            "4\\pipeline=videotestsrc\nsize=4\n",
            { { "First", "v4l2src device=/dev/video2" }, { "Second", "videotestsrc pattern=ball" },
                { "", "videotestsrc" } } },
        { "SizeLimitsTheEntries",
            "[OrvandoRuvozeVideoPipelines]\n1\\name=A\n1\\pipeline=videotestsrc\n2\\name=B\n2\\pipeline=videotestsrc\n"
            "size=1\n",
            { { "A", "videotestsrc" } } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pipelinesFrom(row.stored), row.expected);
    }
}
