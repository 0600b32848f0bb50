#pragma once

#include "platform/Workspace.h"

#include <memory>
#include <string_view>
#include <vector>

namespace bridge {

/// One running instance of an application, observed from outside.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    virtual bool isFinishedLaunching() const = 0;
    /// A normal quit request, which the application may ignore.
    virtual void terminate() = 0;
    virtual bool isTerminated() const = 0;
};

/// Lists running applications by bundle identifier. Implementations must be safe to call from any thread.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const = 0;
};

/// Finds processes under /proc whose executable or first argument has one of the identifier's executable names.
/// A process counts as launched once it exists; terminating it sends SIGTERM.
class SystemRunningApplications final : public RunningApplications {
public:
    SystemRunningApplications();
    explicit SystemRunningApplications(ExecutableTable table);

    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const override;

private:
    ExecutableTable m_table;
};

} // namespace bridge
