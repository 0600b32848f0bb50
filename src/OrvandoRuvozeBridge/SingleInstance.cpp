/*
 * Lets one bridge run per settings file and has a second launch ask the first to show its window.
 * claimSingleInstance tries a file lock in a private folder; the process that gets it must keep
 * the InstanceLock and call listen, which answers on a local socket beside the lock file. A launch
 * that finds the lock taken sends a request there and turns the answer into an exit status.
 * Answers are given from the holder's event loop, so they wait until that loop runs.
 */
#include "SingleInstance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace bridge {

namespace {

// The newline is part of the request: the listening side does nothing until it can read a whole
// line.
constexpr char kShowRequest[] = "show\n";
constexpr std::string_view kWindowAnswer = "window";
// The trailing space divides the word from the address that follows it, and the asking side cuts
// off exactly this prefix.
constexpr std::string_view kHeadlessAnswer = "headless ";
// Long enough for a bridge that is still building its services before its event loop answers.
constexpr std::chrono::seconds kAnswerLimit { 15 };
// A bridge that restarts itself waits this long for the one it replaces to end.
constexpr std::chrono::seconds kRelaunchLimit { 30 };
constexpr std::chrono::milliseconds kRetryInterval { 50 };

void complain(std::string const& text)
{
    std::fprintf(stderr, "orvando-ruvoze-bridge: %s\n", text.c_str());
    std::fflush(stderr);
}

// The folder must be the user's alone: anyone who can create the socket there could answer in the bridge's place.
bool isPrivateFolder(std::filesystem::path const& folder)
{
    struct stat info { };
    // lstat does not follow a symbolic link, so a link placed under this name is refused even if
    // it leads to a folder of the user's.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // The user's own folder with group or other permissions, such as 0755, is tightened to 0700
    // and refused only if that fails.
    return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// Reads up to the first newline and drops what follows it. The deadline covers the whole line, so
// an answer that trickles in cannot extend it; a timeout, an error or a connection closed early
// gives nothing.
std::optional<std::string> readLine(int socket, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto const left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready { socket, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[512];
        auto const count = ::recv(socket, buffer, sizeof(buffer), 0);
        if (count <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    return line.substr(0, line.find('\n'));
}

FileDescriptor connectTo(std::filesystem::path const& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const& path = socket.native();
    // The path must fit with its terminating null: Linux has 108 bytes here, so 107 characters are
    // the most.
    if (path.size() >= sizeof(address.sun_path))
        return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.isOpen()
        || ::connect(connection.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0)
        return {};
    return connection;
}

// The QSettings object is made only to learn the path of its file, from which the instance key is
// derived.
QString settingsFile()
{
    return QSettings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ruvoze"), QStringLiteral("OrvandoRuvozeBridge"))
        .fileName();
}

} // namespace

std::optional<std::filesystem::path> instanceFolder()
{
    auto const* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder that is unset or not absolute is passed over; user 1000 then gets
    // /tmp/orvando-ruvoze-bridge-1000.
    auto const folder = runtime && *runtime == '/'
        ? std::filesystem::path(runtime) / "orvando-ruvoze-bridge"
        : std::filesystem::path("/tmp") / ("orvando-ruvoze-bridge-" + std::to_string(::geteuid()));
    // A folder that exists already is no error here; isPrivateFolder decides whether it may be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        complain(
            "cannot create " + folder.string() + " (" + std::strerror(errno) + "): a second launch is not noticed");
        return std::nullopt;
    }
    if (!isPrivateFolder(folder)) {
        complain(folder.string() + " is not this user's private folder: a second launch is not noticed");
        return std::nullopt;
    }
    return folder;
}

std::string instanceKey(QString const& settingsFile)
{
    auto const digest = QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha256).toHex();
    // 16 hex digits of the hash give a name without slashes and of fixed length, which helps the
    // socket path stay within its limit.
    return "bridge-" + digest.left(16).toStdString();
}

InstanceLock::InstanceLock(FileDescriptor lock, std::filesystem::path socket)
    : m_lock(std::move(lock))
    , m_socket(std::move(socket))
{
}

InstanceLock::~InstanceLock() = default;

std::unique_ptr<InstanceLock> InstanceLock::tryTake(std::filesystem::path const& folder, std::string const& key)
{
    auto const path = folder / (key + ".lock");
    FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The system drops the lock when its descriptor is closed, also after a crash, so a lock file
    // left on disk blocks nobody. LOCK_NB makes the attempt return at once.
    if (!lock.isOpen() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(lock), folder / (key + ".socket")));
}

bool InstanceLock::listen(std::function<bool()> showWindow, std::function<QString()> address)
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    auto const name = QString::fromStdString(m_socket.string());
    // Holding the lock, this process alone may replace a socket that an ended bridge left behind.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        complain("cannot answer later launches on " + m_socket.string() + ": " + m_server->errorString().toStdString());
        return false;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
        [server = m_server.get(), showWindow = std::move(showWindow), address = std::move(address)] {
            // Several launches may be waiting by the time the signal is handled, so all pending
            // connections are taken.
            while (auto* connection = server->nextPendingConnection()) {
                QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
                QObject::connect(connection, &QLocalSocket::readyRead, connection, [connection, showWindow, address] {
                    // Part of a line stays in the buffer until a later readyRead completes it.
                    if (!connection->canReadLine())
                        return;
                    if (connection->readLine().trimmed() != "show") {
                        connection->disconnectFromServer();
                        return;
                    }
                    auto const answer = showWindow()
                        ? QByteArray(kWindowAnswer.data(), kWindowAnswer.size())
                        : QByteArray(kHeadlessAnswer.data(), kHeadlessAnswer.size()) + address().toUtf8();
                    connection->write(answer + '\n');
                    // Qt closes the socket only after the pending answer is written.
                    connection->disconnectFromServer();
                });
            }
        });
    return true;
}

std::optional<InstanceAnswer> askRunningInstance(std::filesystem::path const& socket, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    FileDescriptor connection;
    // The holder takes its lock before it listens, so the socket may not exist yet; a failed
    // connection is tried again until the deadline.
    while (!(connection = connectTo(socket)).isOpen()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kRetryInterval);
    }
    // Leaves out the terminating null, so 5 bytes are sent.
    auto const length = sizeof(kShowRequest) - 1;
    // MSG_NOSIGNAL turns a connection closed by the other side into an error instead of a SIGPIPE
    // that would end this process.
    if (::send(connection.get(), kShowRequest, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        return std::nullopt;
    auto const line = readLine(connection.get(), deadline);
    if (!line)
        return std::nullopt;
    if (*line == kWindowAnswer)
        return InstanceAnswer { true, {} };
    if (line->starts_with(kHeadlessAnswer))
        return InstanceAnswer { false, line->substr(kHeadlessAnswer.size()) };
    return std::nullopt;
}

InstanceClaim claimSingleInstance()
{
    bool const relaunched = std::getenv(kRelaunchVariable) != nullptr;
    // Removed once read, so that programs started from here do not inherit it and pass for a
    // relaunch.
    unsetenv(kRelaunchVariable);
    auto const folder = instanceFolder();
    // With no folder there is nothing to lock or ask, so the claim comes back without a lock.
    if (!folder)
        return {};
    auto const settings = settingsFile();
    auto const key = instanceKey(settings);
    auto lock = InstanceLock::tryTake(*folder, key);
    if (!lock && relaunched)
        complain("waiting for the bridge this one replaces to end");
    // Only a relaunched bridge waits for the lock; if the time runs out, it goes on to ask the
    // holder as any other launch does.
    for (auto const until = std::chrono::steady_clock::now() + kRelaunchLimit;
         !lock && relaunched && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(kRetryInterval);
        lock = InstanceLock::tryTake(*folder, key);
    }
    if (lock)
        return { std::move(lock), std::nullopt };

    auto const answer = askRunningInstance(*folder / (key + ".socket"), kAnswerLimit);
    if (!answer) {
        complain("another bridge runs with " + settings.toStdString() + " but does not answer; not starting a second");
        return { nullptr, EXIT_FAILURE };
    }
    if (answer->hasWindow) {
        std::printf("orvando-ruvoze-bridge: already running with %s; its window was brought forward\n",
            settings.toUtf8().constData());
        std::fflush(stdout);
        // The launch got what it wanted, a window in front, and so counts as a success; a bridge
        // without a window cannot offer that, and the launch ends as a failure below.
        return { nullptr, EXIT_SUCCESS };
    }
    complain("already running without a window with " + settings.toStdString() + "; it serves the Studio at "
        + answer->address + "/studio");
    return { nullptr, EXIT_FAILURE };
}

} // namespace bridge
