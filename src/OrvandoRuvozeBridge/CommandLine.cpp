/*
 * Decides from the arguments alone whether the process ends at once or goes on to start. The
 * checks run in a fixed order: parse errors, stray arguments, help, then version, so a wrong
 * argument fails even beside a help request. Refusals go to stderr with the usage text and a
 * failure status, while answers go to stdout with success.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace bridge {

namespace {

void print(std::FILE* stream, QString const& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The parser names the program only through an application object, which must not exist yet here.
QString usageFor(QCommandLineParser const& parser, QString const& programName)
{
    auto text = parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), programName);
    return text;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Static, so it works without an application object; the version answer below reads it back.
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIDGE_VERSION));

    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    // The argument list can be empty, so the name has a fallback; otherwise the directory part is
    // dropped.
    auto const programName
        = arguments.isEmpty() ? QStringLiteral("orvando-ruvoze-bridge") : QFileInfo(arguments.constFirst()).fileName();

    QCommandLineParser parser;
    // "-platform" is one unknown option, as Qt programs spell theirs, not eight unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Serves the offline Studio, streams video to it and relays OSC show control.\n"
                       "Every setting lives in the settings file; there are no other options."));
    // Not addHelpOption(): its --help-all lists Qt's own options, which this parser refuses.
    QCommandLineOption const helpOption(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Displays help on commandline options."));
    parser.addOption(helpOption);
    auto const versionOption = parser.addVersionOption();

    // parse() only reports the error, whereas process() would exit by itself and needs the
    // application object.
    if (!parser.parse(arguments)) {
        print(stderr, programName + QStringLiteral(": ") + parser.errorText() + QStringLiteral("\n\n"));
        print(stderr, usageFor(parser, programName));
        return EXIT_FAILURE;
    }
    // The parser does not count a bare word as an error, so it is refused separately.
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr,
            programName + QStringLiteral(": unexpected argument '") + parser.positionalArguments().constFirst()
                + QStringLiteral("'\n\n"));
        print(stderr, usageFor(parser, programName));
        return EXIT_FAILURE;
    }
    // Tested before the version, so giving both options prints only the help.
    if (parser.isSet(helpOption)) {
        print(stdout, usageFor(parser, programName));
        return EXIT_SUCCESS;
    }
    if (parser.isSet(versionOption)) {
        print(
            stdout, programName + QStringLiteral(" ") + QCoreApplication::applicationVersion() + QStringLiteral("\n"));
        return EXIT_SUCCESS;
    }
    return std::nullopt;
}

} // namespace bridge
