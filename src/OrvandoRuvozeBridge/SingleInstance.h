#pragma once

#include "support/FileDescriptor.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

namespace bridge {

/// Set in the environment of a bridge that this bridge starts in its own place: the new one waits for this one to
/// end instead of handing over to it.
inline constexpr char kRelaunchVariable[] = "ORVANDO_RUVOZE_BRIDGE_RELAUNCH";

/// The folder for the instance locks and sockets, private to the user: $XDG_RUNTIME_DIR/orvando-ruvoze-bridge,
/// else /tmp/orvando-ruvoze-bridge-<uid>. Created with mode 0700; absent (with the reason on standard error) when it
/// cannot be made or belongs to someone else.
std::optional<std::filesystem::path> instanceFolder();

/// The name of the lock and socket of the bridge that uses this settings file.
std::string instanceKey(QString const& settingsFile);

/// The lock held by the one bridge of a user and settings file, and the socket on which it answers later launches.
class InstanceLock {
public:
    /// Takes the lock in `folder`; absent when another process holds it. The descriptor is not inherited by the
    /// programs the bridge starts, so a browser never keeps a bridge's lock after the bridge ended.
    static std::unique_ptr<InstanceLock> tryTake(std::filesystem::path const& folder, std::string const& key);
    ~InstanceLock();
    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;

    /// Answers later launches from the event loop: `showWindow` brings the window forward and says whether there is
    /// one; `address` is where this bridge serves. Needs the application object; false when the socket cannot
    /// listen (later launches then wait and give up).
    bool listen(std::function<bool()> showWindow, std::function<QString()> address);

    std::filesystem::path socketPath() const { return m_socket; }

private:
    InstanceLock(FileDescriptor lock, std::filesystem::path socket);

    FileDescriptor m_lock;
    std::filesystem::path m_socket;
    std::unique_ptr<QLocalServer> m_server;
};

/// The running bridge's answer to a later launch.
struct InstanceAnswer {
    bool hasWindow = false;
    /// Where the running bridge serves (with no window only).
    std::string address;
};

/// Asks the bridge listening on `socket` to show its window. Absent when no answer came within `limit` (the
/// running bridge may still be starting, so a refused connection is tried again until then).
std::optional<InstanceAnswer> askRunningInstance(std::filesystem::path const& socket, std::chrono::milliseconds limit);

/// The start-up step: this process becomes the one bridge for its settings file (`lock`), or it is a later launch
/// that has been answered and must end with `exitStatus`. Without a private folder the bridge runs unguarded.
struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock;
    std::optional<int> exitStatus;
};
InstanceClaim claimSingleInstance();

} // namespace bridge
