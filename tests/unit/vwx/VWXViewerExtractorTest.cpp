#include "vwx/VWXViewerExtractor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

#include <sys/stat.h>

namespace bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kViewerIdentifier[] = "net.nemetschek.vectorworks";

class FakeWorkspace final : public Workspace {
public:
    std::optional<fs::path> location = fs::path("/Applications/Vectorworks 2026 Viewer.app");
    // Mutable so that the const lookup can record each identifier it was asked for.
    mutable std::vector<std::string> asked;

    std::optional<fs::path> applicationLocation(std::string_view bundleIdentifier) const override
    {
        asked.emplace_back(bundleIdentifier);
        return location;
    }
};

// The flags are atomic so that a test and the code polling the application may touch them from
// different threads.
class FakeViewerApplication final : public RunningApplication {
public:
    std::atomic<bool> finishedLaunching { true };
    // When positive, launching finishes once the extractor has asked this many times.
    std::atomic<int> finishesAfterPolls { 0 };
    std::atomic<bool> terminated { false };
    std::atomic<bool> ignoresQuit { false };
    std::atomic<int> terminateRequests { 0 };

    bool isFinishedLaunching() const override
    {
        // Polls are counted only while finishesAfterPolls is positive. With 3, the first two calls
        // fall through to finishedLaunching and the third returns true; the count only grows, so
        // later calls stay true.
        if (finishesAfterPolls > 0 && ++m_polls >= finishesAfterPolls)
            return true;
        return finishedLaunching;
    }
    void terminate() override
    {
        // Counted even when the quit is ignored, so a test can tell "was asked to quit" from "has
        // quit".
        ++terminateRequests;
        if (!ignoresQuit)
            terminated = true;
    }
    bool isTerminated() const override { return terminated; }

private:
    mutable std::atomic<int> m_polls { 0 };
};

class FakeRunningApplications final : public RunningApplications {
public:
    // The application joins the list with its default flags, already launched and willing to quit.
    // Callers change them through the returned pointer, which shares the object with the list.
    std::shared_ptr<FakeViewerApplication> launch()
    {
        auto app = std::make_shared<FakeViewerApplication>();
        std::lock_guard lock(m_mutex);
        m_apps.push_back(app);
        return app;
    }

    // Returns a copy of the list that still includes terminated Viewers, unlike
    // runningApplications(), so cleanup checks can look at the ones that have quit.
    std::vector<std::shared_ptr<FakeViewerApplication>> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_apps;
    }

    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const override
    {
        std::vector<std::shared_ptr<RunningApplication>> result;
        // Any other bundle identifier finds nothing, so an extractor that asks for the wrong one
        // never sees the launched Viewer.
        if (bundleIdentifier != kViewerIdentifier)
            return result;
        std::lock_guard lock(m_mutex);
        for (auto const& app : m_apps) {
            // A Viewer drops out here as soon as it has terminated; one that ignores the quit
            // request stays visible, which is what makes the extractor's quit wait run out.
            if (!app->terminated)
                result.push_back(app);
        }
        return result;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeViewerApplication>> m_apps;
};

// Reads a double-quoted AppleScript string literal at the start of `text`; nullopt unless it is well formed.
std::optional<std::string> appleScriptLiteral(std::string_view text, std::size_t& end)
{
    if (text.empty() || text[0] != '"')
        return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // A backslash as the last character has nothing to escape, so the literal is
            // unterminated.
            if (++i == text.size())
                return std::nullopt;
            value.push_back(text[i]);
        } else if (text[i] == '"') {
            // `end` is set only on success and is the index just past the closing quote: for "ab"
            // in quotes it is 4.
            end = i + 1;
            return value;
        } else if (text[i] == '\n') {
            return std::nullopt;
        } else {
            value.push_back(text[i]);
        }
    }
    return std::nullopt;
}

// What the script runner was asked to do, read back from the AppleScript as the real runner would read it.
struct ViewerRun {
    fs::path script;
    fs::path drawing;
    std::string appleScript;
};

// Accepts only a script that opens with the two POSIX file lines in this order, each holding one
// well-formed literal. Text after the second line is kept but not checked here;
// DrivesTheViewerWithTheExactCommands compares it in full.
std::optional<ViewerRun> parseAppleScript(std::string const& text)
{
    constexpr std::string_view first = "set pySource to read POSIX file ";
    constexpr std::string_view second = "\nset drawingFile to POSIX file ";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (text.rfind(first, 0) != 0)
        return std::nullopt;
    std::size_t end = 0;
    auto rest = std::string_view(text).substr(first.size());
    auto script = appleScriptLiteral(rest, end);
    // `end` counts from the start of `rest`, not of `text`, and is read only once the literal has
    // parsed.
    if (!script || rest.substr(end, second.size()) != second)
        return std::nullopt;
    rest = rest.substr(end + second.size());
    auto drawing = appleScriptLiteral(rest, end);
    // The newline must follow the closing quote directly, so stray characters left by a badly
    // escaped path are refused.
    if (!drawing || rest.substr(end, 1) != "\n")
        return std::nullopt;
    return ViewerRun { *script, *drawing, text };
}

// Gives an empty string when the file cannot be opened, so a caller cannot tell an absent file
// from an empty one.
std::string readText(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    // The last, short read sets the fail state but still delivers bytes, so gcount() has to be
    // checked as well. A 5000-byte file arrives as 4096 and then 904 bytes; the next read yields 0
    // and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    return text;
}

void writeText(fs::path const& path, std::string const& text)
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before anyone reads it.
    std::ofstream(path, std::ios::binary) << text;
}

unsigned permissions(fs::path const& path)
{
    // Zero-initialised so that a failed stat() yields 0, which matches neither of the modes the
    // tests expect.
    struct stat info { };
    ::stat(path.c_str(), &info);
    // The mask keeps the setuid, setgid and sticky bits too, so comparing with 0700 also shows
    // that none of them is set.
    return info.st_mode & 07777;
}

// "OrvandoRuvozeVWX-" and an upper-case version-4 UUID.
bool isWorkFolderName(std::string const& name)
{
    constexpr std::string_view prefix = "OrvandoRuvozeVWX-";
    constexpr std::string_view shape = "XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX";
    // The length must be exactly 17 + 36 = 53 characters, which also keeps the indexing below
    // within the name.
    if (name.size() != prefix.size() + shape.size() || name.rfind(prefix, 0) != 0)
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char const c = name[prefix.size() + i];
        bool const hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        // X takes an upper-case hex digit and V one of 8, 9, A or B, the variant digit of a random
        // UUID. The other shape characters, the dashes and the version digit 4, must match
        // literally.
        bool const ok = shape[i] == 'X' ? hex
            : shape[i] == 'V'           ? (c == '8' || c == '9' || c == 'A' || c == 'B')
                                        : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

struct RunnerCall {
    std::string program;
    std::vector<std::string> arguments;
    // Empty when the extractor set no limit, as it does for the opener.
    std::optional<std::chrono::milliseconds> timeLimit;
};

// The opener "launches" a fake Viewer; the script runner plays the Viewer's part through `viewer`.
class FakeProcessRunner final : public ProcessRunner {
public:
    explicit FakeProcessRunner(std::shared_ptr<FakeRunningApplications> apps)
        : m_apps(std::move(apps))
    {
    }

    // Tests replace this to make the launch fail, to launch a slow Viewer or to launch none at
    // all.
    std::function<ProcessResult()> open = [this] {
        m_apps->launch();
        return exited(0);
    };
    // While this is empty, a well-formed script simply exits with 0 and no document is written.
    std::function<ProcessResult(ViewerRun const&, std::optional<std::chrono::milliseconds>)> viewer;

    std::vector<RunnerCall> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    static ProcessResult exited(int status, std::string standardError = {})
    {
        ProcessResult result;
        result.outcome = ProcessResult::Outcome::Exited;
        result.exitStatus = status;
        result.standardError = std::move(standardError);
        return result;
    }

    ProcessResult run(std::string const& program, std::vector<std::string> const& arguments,
        std::optional<std::chrono::milliseconds> timeLimit) override
    {
        {
            // The lock covers only the recording and is released before the callbacks run, since
            // they can take long and the mutex is not recursive. Calls refused below are recorded
            // as well.
            std::lock_guard lock(m_mutex);
            m_calls.push_back({ program, arguments, timeLimit });
        }
        if (program == "/usr/bin/open")
            return open();
        // A wrong program or argument list comes back as a non-zero exit instead of a test
        // assertion, so it reaches the test as a failed extraction.
        if (program != "/usr/bin/osascript" || arguments.size() != 2 || arguments[0] != "-e")
            return exited(64, "unexpected program");
        auto const parsed = parseAppleScript(arguments[1]);
        if (!parsed)
            return exited(2, "syntax error: malformed AppleScript");
        return viewer ? viewer(*parsed, timeLimit) : exited(0);
    }

private:
    std::shared_ptr<FakeRunningApplications> m_apps;
    mutable std::mutex m_mutex;
    std::vector<RunnerCall> m_calls;
};

// Runs the real extraction script under Python with the fake vs module, as the Viewer would.
ProcessResult runRealScript(
    std::string const& scenario, ViewerRun const& run, std::optional<std::chrono::milliseconds> timeLimit)
{
    // A real process runner is used here, so the time limit the extractor passed applies to an
    // actual Python process. The -B flag keeps Python from writing bytecode files beside the test
    // sources.
    PosixProcessRunner python;
    return python.run(
        BRIDGE_PYTHON3, { "-B", BRIDGE_VWX_TEST_DIR "/fake_viewer.py", scenario, run.script.native() }, timeLimit);
}

class VWXViewerExtractorTest : public testing::Test {
public:
    void SetUp() override { useTemporaryRoot("vwx"); }

    // Removing m_base takes every root made under it along. The error_code overload keeps a failed
    // removal from throwing out of TearDown.
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    void useTemporaryRoot(std::string const& name)
    {
        // The base folder is made once, so a test may call this again after SetUp to pick another
        // root name. The root itself is not created, because one test relies on its absence.
        if (m_base.empty()) {
            m_base = fs::path(testing::TempDir()) / ("vwx-test-" + std::to_string(std::random_device {}()));
            fs::create_directories(m_base);
        }
        m_root = m_base / name;
    }

    // Reads the fixture's members at the time of the call, so m_root and m_mainScreen must be set
    // beforehand. The fakes are shared pointers, so changes to them still take effect afterwards.
    std::shared_ptr<VWXViewerExtractor> extractor(VWXTimeLimits limits = {})
    {
        VWXViewerExtractor::Configuration configuration;
        configuration.workspace = m_workspace;
        configuration.runningApplications = m_apps;
        configuration.processRunner = m_runner;
        configuration.temporaryFolder = m_root;
        configuration.timeLimits = limits;
        configuration.mainScreenFrames = m_mainScreen;
        return VWXViewerExtractor::create(configuration);
    }

    // Plays the Viewer: checks what the bridge wrote, then runs the real script for the scenario.
    void viewerRuns(std::string scenario)
    {
        // The scenario is captured by value because the callback runs later, inside inspect(),
        // when this method's parameter is gone.
        m_runner->viewer = [this, scenario](ViewerRun const& run, auto limit) {
            inspectWorkFolder(run);
            auto result = runRealScript(scenario, run, limit);
            // Must be read inside the callback: the extractor deletes the work folder before
            // inspect() returns, so the test would find nothing to compare.
            m_written = readText(run.script.parent_path() / "drawing.json");
            return result;
        };
    }

    // Plays a Viewer whose script leaves this document behind (nullopt: none at all).
    void viewerWrites(std::optional<std::string> document)
    {
        m_runner->viewer = [document](ViewerRun const& run, auto) {
            // With nullopt the runner still reports success, so the absent document is the only
            // sign of trouble.
            if (document)
                writeText(run.script.parent_path() / "drawing.json", *document);
            return FakeProcessRunner::exited(0);
        };
    }

    void inspectWorkFolder(ViewerRun const& run)
    {
        // Kept for the test, which compares the paths after the folder has gone.
        m_seenRun = run;
        auto const folder = run.script.parent_path();
        EXPECT_EQ(folder.parent_path(), m_root);
        EXPECT_TRUE(isWorkFolderName(folder.filename().string())) << folder;
        EXPECT_EQ(run.script.filename(), "extract.py");
        EXPECT_EQ(run.drawing, folder / "drawing.vwx");
        // Folder and files must be closed to other users, as they sit in a temporary location and
        // hold the drawing.
        EXPECT_EQ(permissions(folder), 0700u);
        EXPECT_EQ(permissions(run.script), 0600u);
        EXPECT_EQ(permissions(run.drawing), 0600u);
        EXPECT_EQ(readText(run.drawing), std::string(m_drawing.begin(), m_drawing.end()));
        auto const script = readText(run.script);
        // The placeholder must have been replaced by the real output path, or the script would not
        // know where to write its document.
        EXPECT_EQ(script.find("__OUTPUT_PATH__"), std::string::npos);
    }

    std::vector<fs::path> workFolders() const
    {
        std::vector<fs::path> result;
        std::error_code error;
        // If the root does not exist, opening it sets `error` and the loop does not run, so an
        // absent root counts as having no work folders.
        for (fs::directory_iterator it(m_root, error); !error && it != fs::directory_iterator(); it.increment(error))
            result.push_back(it->path());
        return result;
    }

    // When the opener launched nothing, the loop over applications checks nothing and only the
    // folder check counts.
    void expectCleanedUp()
    {
        EXPECT_TRUE(workFolders().empty());
        for (auto const& app : m_apps->all()) {
            EXPECT_GE(app->terminateRequests, 1);
            // A Viewer that ignores the request may keep running, but it must still have been
            // asked.
            EXPECT_TRUE(app->terminated || app->ignoresQuit);
        }
    }

    std::vector<std::uint8_t> m_drawing = std::vector<std::uint8_t>(600, 0x5A);
    std::shared_ptr<FakeWorkspace> m_workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeRunningApplications> m_apps = std::make_shared<FakeRunningApplications>();
    // Built from m_apps, so it has to be declared after it: members are initialised in declaration
    // order.
    std::shared_ptr<FakeProcessRunner> m_runner = std::make_shared<FakeProcessRunner>(m_apps);
    // Empty unless a test sets it; the exact-command test expects the bounds {600, 300, 1320, 780}
    // in that case.
    MainScreenFramesProvider m_mainScreen;
    fs::path m_base;
    fs::path m_root;
    std::string m_written;
    std::optional<ViewerRun> m_seenRun;
};

std::string failureText(VWXInspectResult const& result)
{
    if (auto const* failed = std::get_if<VWXViewerExtractorFailure>(&result))
        return message(*failed);
    return "(succeeded)";
}

TEST_F(VWXViewerExtractorTest, ReturnsTheScriptsDocumentByteForByte)
{
    // A zero byte would cut a C string short and 0xFF cannot occur in UTF-8, so these two show
    // that the drawing is written as raw binary.
    m_drawing[0] = 0;
    m_drawing[1] = 0xFF;
    viewerRuns("stage");
    auto const result = extractor()->inspect(m_drawing);

    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << failureText(result);
    auto const& bytes = std::get<std::vector<std::uint8_t>>(result);
    // m_written is the file as Python left it, so any re-encoding by the extractor would show up
    // here.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), m_written);
    // The last argument turns exceptions off: malformed text gives a discarded value, which fails
    // the is_object() check below.
    auto const document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["activeLayer"], "B\u00fchne");
    EXPECT_EQ(document["objects"].size(), 3u);
    EXPECT_EQ(document["objects"][0]["drapePath"]["points"].size(), 2u);
    EXPECT_EQ(document["objects"][2]["symbolColumns"][0]["name"], "Column");
    expectCleanedUp();
    EXPECT_EQ(m_apps->all().size(), 1u);
}

TEST_F(VWXViewerExtractorTest, DrivesTheViewerWithTheExactCommands)
{
    viewerRuns("empty");
    auto const result = extractor()->inspect(m_drawing);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << failureText(result);
    ASSERT_TRUE(m_seenRun);
    EXPECT_EQ(m_workspace->asked, std::vector<std::string> { kViewerIdentifier });

    auto const calls = m_runner->calls();
    // Stops the test here if a call is absent, before the indexing below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "/usr/bin/open");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string> { "-g", "-b", kViewerIdentifier }));
    EXPECT_FALSE(calls[0].timeLimit);
    EXPECT_EQ(calls[1].program, "/usr/bin/osascript");
    // The default limit of 900,000 ms equals the 900 seconds in the script's own "with timeout"
    // line.
    EXPECT_EQ(calls[1].timeLimit, std::chrono::milliseconds(900'000));
    auto const folder = m_seenRun->script.parent_path().native();
    // The folder is inserted without escaping, which is correct as long as the temporary path has
    // no quote or backslash; the next test but one covers those.
    EXPECT_EQ(calls[1].arguments[1],
        "set pySource to read POSIX file \"" + folder + "/extract.py\"\nset drawingFile to POSIX file \"" + folder
            + "/drawing.vwx\"\nwith timeout of 900 seconds\n    tell application id \"net.nemetschek.vectorworks\"\n"
              "        try\n            set bounds of window 1 to {600, 300, 1320, 780}\n        end try\n"
              "        open drawingFile without notification of file conversion\n        try\n"
              "            set bounds of window 1 to {600, 300, 1320, 780}\n        end try\n"
              "        run Python script pySource\n        quit\n    end tell\nend timeout");
}

TEST_F(VWXViewerExtractorTest, WindowBoundsComeFromTheMainScreen)
{
    m_mainScreen = [] { return MainScreenFrames { { 0, 0, 1280, 800 }, { 0, 70, 1280, 705 } }; };
    viewerWrites(R"({"ok":true,"objects":[]})");
    extractor()->inspect(m_drawing);
    auto const calls = m_runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The bounds are left, top, right and bottom, a window of 588 by 338. It is centred across:
    // 346 on the left and 1280 - 934 = 346 on the right. With y counted upwards, the second frame
    // leaves 800 - (70 + 705) = 25 at the top, so 208 - 25 = 183 lies above the window and 730 -
    // 546 = 184 below.
    EXPECT_NE(calls[1].arguments[1].find("set bounds of window 1 to {346, 208, 934, 546}\n"), std::string::npos);
}

TEST_F(VWXViewerExtractorTest, TemporaryPathWithQuoteAndBackslashStaysValidAppleScriptAndPython)
{
    useTemporaryRoot("odd \"name\\\" \\n folder\\");
    viewerRuns("stage");
    auto const result = extractor()->inspect(m_drawing);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << failureText(result);
    ASSERT_TRUE(m_seenRun);
    // The AppleScript literal read back names the real files, and Python wrote where it was told.
    EXPECT_EQ(m_seenRun->script.parent_path().parent_path(), m_root);
    EXPECT_FALSE(m_written.empty());
    expectCleanedUp();
}

TEST_F(VWXViewerExtractorTest, WithoutTheViewerNothingIsWrittenOrRun)
{
    m_workspace->location.reset();
    auto const result = extractor()->inspect(m_drawing);
    EXPECT_EQ(failureText(result), "Vectorworks 2026 Viewer is required for direct VWX import.");
    EXPECT_TRUE(m_runner->calls().empty());
    // The fixture does not create the root, so its existence would mean the extractor had written
    // something.
    EXPECT_FALSE(fs::exists(m_root));
}

TEST_F(VWXViewerExtractorTest, UnwritableTemporaryFolderFailsBeforeAnythingRuns)
{
    fs::create_directories(m_root.parent_path());
    // A regular file at the root's path makes it impossible to create a work folder below it,
    // whatever rights the test runs with.
    writeText(m_root, "a file where the folder should be");
    auto const result = extractor()->inspect(m_drawing);
    EXPECT_EQ(std::get<VWXViewerExtractorFailure>(result).error, VWXViewerExtractorError::CouldNotPrepareImport);
    EXPECT_EQ(failureText(result), "The temporary VWX import could not be prepared.");
    EXPECT_TRUE(m_runner->calls().empty());
}

struct FailureCase {
    std::string_view name;
    std::function<void(VWXViewerExtractorTest&, FakeProcessRunner&)> arrange;
    VWXViewerExtractorError error;
    std::string expectedMessage;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// row would be shown as raw bytes.
void PrintTo(FailureCase const& row, std::ostream* out)
{
    *out << row.name;
}

// The text goes into launchError, not standardError, because a process that did not start has no
// output of its own.
ProcessResult couldNotStart(std::string text)
{
    ProcessResult result;
    result.outcome = ProcessResult::Outcome::CouldNotStart;
    result.launchError = std::move(text);
    return result;
}

// Deriving from the ordinary fixture lets each row's `arrange` use viewerRuns() and
// viewerWrites().
class VWXViewerExtractorFailureTest
    : public VWXViewerExtractorTest
    , public testing::WithParamInterface<FailureCase> { };

constexpr auto viewerFailed = VWXViewerExtractorError::ViewerFailed;
constexpr auto invalid = VWXViewerExtractorError::InvalidViewerResponse;
// Expected when the failing step offers no text, such as a silent exit or an empty error string.
constexpr char kGeneric[] = "Vectorworks Viewer could not read the drawing.";
constexpr char kIncomplete[] = "Vectorworks Viewer returned incomplete drawing data.";

// Rows run from the opener through the script runner to the document. A non-empty error string in
// the document is reported as the Viewer's failure even when "ok" is true and the objects are bad;
// other malformed documents give the incomplete-data message. The bytes EF BF BD are U+FFFD, the
// Unicode replacement character, in UTF-8.
FailureCase const kFailureCases[] = {
    { "OpenerCannotStart",
        [](auto&, FakeProcessRunner& runner) { runner.open = [] { return couldNotStart("open: not found"); }; },
        viewerFailed, "open: not found" },
    { "OpenerExitsNonZero",
        [](auto&, FakeProcessRunner& runner) {
            // The surrounding line breaks and spaces check that the message is trimmed before it
            // is reported.
            runner.open = [] { return FakeProcessRunner::exited(1, "\n  Unable to find application.  \n"); };
        },
        viewerFailed, "Unable to find application." },
    { "OpenerFailsSilently",
        [](auto&, FakeProcessRunner& runner) { runner.open = [] { return FakeProcessRunner::exited(1); }; },
        viewerFailed, kGeneric },
    { "ScriptRunnerCannotStart",
        [](auto&, FakeProcessRunner& runner) {
            runner.viewer = [](auto const&, auto) { return couldNotStart("osascript: permission denied"); };
        },
        viewerFailed, "osascript: permission denied" },
    { "ScriptRunnerFailsWithItsStandardError", [](auto& test, auto&) { test.viewerRuns("fail"); }, viewerFailed,
        "execution error: the drawing could not be opened \xEF\xBF\xBD (-1708)" },
    { "ScriptTraceback", [](auto& test, auto&) { test.viewerRuns("broken"); }, viewerFailed, "" },
    { "EmptyErrorString", [](auto& test, auto&) { test.viewerWrites(R"({"ok":false,"error":"","objects":[]})"); },
        viewerFailed, kGeneric },
    { "NoDocument", [](auto& test, auto&) { test.viewerWrites(std::nullopt); }, invalid, kIncomplete },
    { "NotJSON", [](auto& test, auto&) { test.viewerWrites(R"({"ok":true,"objects":[])"); }, invalid, kIncomplete },
    { "NotAnObject", [](auto& test, auto&) { test.viewerWrites(R"([{"ok":true,"objects":[]}])"); }, invalid,
        kIncomplete },
    { "OkWithoutObjects", [](auto& test, auto&) { test.viewerWrites(R"({"ok":true})"); }, invalid, kIncomplete },
    { "OkNotTrue", [](auto& test, auto&) { test.viewerWrites(R"({"ok":"true","objects":[]})"); }, invalid,
        kIncomplete },
    { "OkOne", [](auto& test, auto&) { test.viewerWrites(R"({"ok":1,"objects":[]})"); }, invalid, kIncomplete },
    { "ObjectsNotAllObjects", [](auto& test, auto&) { test.viewerWrites(R"({"ok":true,"objects":[{},3]})"); }, invalid,
        kIncomplete },
    { "ObjectsNotAnArray", [](auto& test, auto&) { test.viewerWrites(R"({"ok":true,"objects":{}})"); }, invalid,
        kIncomplete },
    { "ErrorNotAString", [](auto& test, auto&) { test.viewerWrites(R"({"ok":false,"error":5})"); }, invalid,
        kIncomplete },
    { "ErrorBesideAnInvalidOk",
        [](auto& test, auto&) { test.viewerWrites(R"({"ok":true,"error":"Viewer said no","objects":[1]})"); },
        viewerFailed, "Viewer said no" },
};

TEST_P(VWXViewerExtractorFailureTest, ReportsTheFailureAndCleansUp)
{
    auto const& row = GetParam();
    // Must come before inspect(), which calls the callbacks that the row installs.
    row.arrange(*this, *m_runner);
    auto const result = extractor()->inspect(m_drawing);

    ASSERT_TRUE(std::holds_alternative<VWXViewerExtractorFailure>(result));
    auto const& failed = std::get<VWXViewerExtractorFailure>(result);
    EXPECT_EQ(failed.error, row.error);
    // A traceback contains paths and line details that vary, so only its opening line and the
    // exception type are checked, and the row's expected message stays empty.
    if (row.name == "ScriptTraceback") {
        EXPECT_EQ(message(failed).rfind("Traceback (most recent call last):", 0), 0u) << message(failed);
        EXPECT_NE(message(failed).find("TypeError"), std::string::npos);
    } else {
        EXPECT_EQ(message(failed), row.expectedMessage);
    }
    expectCleanedUp();
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VWXViewerExtractorFailureTest, testing::ValuesIn(kFailureCases),
    [](testing::TestParamInfo<FailureCase> const& row) { return std::string(row.param.name); });

TEST_F(VWXViewerExtractorTest, EmptyObjectListIsAcceptedUnchanged)
{
    // The odd spacing and the final newline would be lost if the extractor parsed the document and
    // wrote it out again.
    std::string const document = "{ \"ok\" : true,\n \"objects\" : [ ] }\n";
    viewerWrites(document);
    auto const result = extractor()->inspect(m_drawing);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << failureText(result);
    auto const& bytes = std::get<std::vector<std::uint8_t>>(result);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), document);
    expectCleanedUp();
}

TEST_F(VWXViewerExtractorTest, ViewerThatNeverFinishesLaunchingTimesOut)
{
    m_runner->open = [this] {
        // Cleared before the opener returns, so the Viewer stays in the launching state for the
        // whole wait.
        m_apps->launch()->finishedLaunching = false;
        return FakeProcessRunner::exited(0);
    };
    VWXTimeLimits limits;
    limits.launchWait = 150ms;
    limits.pollInterval = 10ms;
    auto const result = extractor(limits)->inspect(m_drawing);
    EXPECT_EQ(failureText(result), "Vectorworks Viewer did not finish reading the drawing in time.");
    // Only the opener ran: the script must not be sent to a Viewer that is still launching.
    EXPECT_EQ(m_runner->calls().size(), 1u);
    expectCleanedUp();
}

TEST_F(VWXViewerExtractorTest, LaunchWaitSeesAViewerThatFinishesLate)
{
    m_runner->open = [this] {
        auto app = m_apps->launch();
        app->finishedLaunching = false;
        app->finishesAfterPolls = 3;
        return FakeProcessRunner::exited(0);
    };
    viewerWrites(R"({"ok":true,"objects":[]})");
    VWXTimeLimits limits;
    // Only the poll interval is shortened; the launch wait keeps its default, so the third poll
    // comes well before it ends.
    limits.pollInterval = 5ms;
    auto const result = extractor(limits)->inspect(m_drawing);
    EXPECT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << failureText(result);
}

TEST_F(VWXViewerExtractorTest, ScriptRunnerPastItsLimitIsTerminatedAndTimesOut)
{
    viewerRuns("sleep");
    VWXTimeLimits limits;
    // Passed through the callback to the real process runner, which has to stop the sleeping
    // Python process.
    limits.scriptRunner = 300ms;
    auto const result = extractor(limits)->inspect(m_drawing);
    EXPECT_EQ(std::get<VWXViewerExtractorFailure>(result).error, VWXViewerExtractorError::ViewerTimedOut);
    EXPECT_EQ(m_runner->calls().back().timeLimit, 300ms);
    expectCleanedUp();
}

TEST_F(VWXViewerExtractorTest, QuitsEveryViewerAndGivesUpOnOneThatIgnoresTheRequest)
{
    // Launched before the extraction, and the opener below adds no other, so this is the only
    // Viewer the extractor can find and quit.
    auto const openedByUser = m_apps->launch();
    openedByUser->ignoresQuit = true;
    m_runner->open = [] { return FakeProcessRunner::exited(0); };
    viewerWrites(R"({"ok":true,"objects":[]})");
    VWXTimeLimits limits;
    limits.quitWait = 100ms;
    limits.pollInterval = 10ms;
    auto const result = extractor(limits)->inspect(m_drawing);
    EXPECT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << failureText(result);
    // Exactly one request: the extractor polls for the exit without asking again.
    EXPECT_EQ(openedByUser->terminateRequests, 1);
    EXPECT_FALSE(openedByUser->terminated);
    // The work folder goes even though the Viewer is still running, and the document is still
    // returned as a success.
    EXPECT_TRUE(workFolders().empty());
}

TEST(VWXViewerExtractorDefaultTest, OnThisSystemTheViewerIsNotInstalledAndNothingIsWritten)
{
    auto const folder = fs::path(testing::TempDir()) / ("vwx-default-" + std::to_string(std::random_device {}()));
    fs::create_directories(folder);
    // createDefault() takes no folder, so the process's temporary location is redirected to one
    // this test can inspect.
    char const* previous = std::getenv("TMPDIR");
    // Copied because the pointer from getenv() may no longer be valid once setenv() has changed
    // the variable.
    std::string const saved = previous ? previous : "";
    ::setenv("TMPDIR", folder.c_str(), 1);
    auto const extractor = VWXViewerExtractor::createDefault();
    auto const result = extractor->inspect(std::vector<std::uint8_t>(1024, 1));
    // Restored before the assertions, since a failing ASSERT returns at once and would leave later
    // tests with the changed value. A variable that was unset is removed again, not set to an
    // empty string.
    if (previous)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    EXPECT_EQ(extractor->viewerBundleIdentifier(), "net.nemetschek.vectorworks");
    ASSERT_TRUE(std::holds_alternative<VWXViewerExtractorFailure>(result));
    // Holds only on a machine without the Viewer, because the default extractor uses no fakes.
    EXPECT_EQ(std::get<VWXViewerExtractorFailure>(result).error, VWXViewerExtractorError::ViewerNotInstalled);
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

} // namespace
} // namespace bridge
