#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

namespace bridge {

/// One video capture device as the system's device monitor lists it.
struct CaptureDevice {
    std::string id; // stable across restarts: the same device on the same port keeps it
    std::string name; // the device's display name
    std::string origin; // where it comes from, such as "Video4Linux" or "PipeWire"

    friend bool operator==(CaptureDevice const&, CaptureDevice const&) = default;
};

/// The devices that can feed video. Both operations may be called from any thread.
class CaptureDeviceMonitor {
public:
    virtual ~CaptureDeviceMonitor() = default;

    /// The devices present now, ordered by id.
    virtual std::vector<CaptureDevice> devices() = 0;
    /// A new source element (a floating reference) for a device of the last listing; null when it is gone.
    virtual GstElement* makeSourceElement(std::string const& id) = 0;
    /// The modes the device offers (a new reference), or null when it is gone or cannot tell.
    virtual GstCaps* deviceCaps(std::string const& id)
    {
        static_cast<void>(id);
        return nullptr;
    }

protected:
    CaptureDeviceMonitor() = default;
    CaptureDeviceMonitor(CaptureDeviceMonitor const&) = delete;
    CaptureDeviceMonitor& operator=(CaptureDeviceMonitor const&) = delete;
};

/// A device's MJPEG mode, chosen over its raw modes.
struct DeviceJPEGMode {
    int width = 0;
    int height = 0;

    friend bool operator==(DeviceJPEGMode const&, DeviceJPEGMode const&) = default;
};

/// The MJPEG mode to capture in when the device offers its largest size at a higher rate as JPEG than raw (USB
/// cameras give 1080p at 30 fps only as MJPEG); nothing when raw is as fast or there is no JPEG.
std::optional<DeviceJPEGMode> preferredJPEGMode(GstCaps const* caps);

/// GStreamer's device monitor on the class "Video/Source" (V4L2 devices, PipeWire video nodes). GStreamer must be
/// initialised. A machine without devices lists none; devices plugged in later appear in the next listing.
std::unique_ptr<CaptureDeviceMonitor> makeGStreamerDeviceMonitor();

} // namespace bridge
