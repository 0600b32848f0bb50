#include "CaptureDeviceMonitor.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include <gst/gst.h>

namespace bridge {

namespace {

/// Where a device comes from, by the provider that made it.
std::string deviceOrigin(GstDevice* device)
{
    std::string_view const type = G_OBJECT_TYPE_NAME(device);
    if (type.find("V4l2") != std::string_view::npos)
        return "Video4Linux";
    if (type.find("PipeWire") != std::string_view::npos)
        return "PipeWire";
    if (type.find("Libcamera") != std::string_view::npos)
        return "libcamera";
    return "GStreamer";
}

std::string structureText(GstStructure const* properties, char const* key)
{
    if (!properties)
        return {};
    auto const* value = gst_structure_get_string(properties, key);
    return value ? std::string(value) : std::string();
}

/// The most stable name the device has: its bus position (the same port after a restart or a re-plug), then the
/// PipeWire object path, then the node path, and only then the display name.
std::string deviceKey(GstStructure const* properties, std::string const& displayName)
{
    for (auto const* key : { "device.bus_path", "object.path", "node.name", "device.path", "api.v4l2.path" }) {
        auto text = structureText(properties, key);
        if (!text.empty())
            return text;
    }
    return displayName;
}

class GStreamerDeviceMonitor final : public CaptureDeviceMonitor {
public:
    GStreamerDeviceMonitor()
        : m_monitor(gst_device_monitor_new())
    {
        gst_device_monitor_add_filter(m_monitor, "Video/Source", nullptr);
        m_started = gst_device_monitor_start(m_monitor) != FALSE;
    }

    ~GStreamerDeviceMonitor() override
    {
        if (m_started)
            gst_device_monitor_stop(m_monitor);
        std::lock_guard lock(m_mutex);
        for (auto& [id, device] : m_devices)
            gst_object_unref(device);
        gst_object_unref(m_monitor);
    }

    std::vector<CaptureDevice> devices() override
    {
        if (!m_started)
            return {};
        dropBusMessages();
        std::map<std::string, GstDevice*> found;
        std::vector<CaptureDevice> listed;
        auto* list = gst_device_monitor_get_devices(m_monitor);
        for (auto* item = list; item; item = item->next) {
            auto* device = GST_DEVICE(item->data);
            CaptureDevice entry;
            auto* displayName = gst_device_get_display_name(device);
            entry.name = displayName ? displayName : "Capture Device";
            g_free(displayName);
            entry.origin = deviceOrigin(device);
            auto* properties = gst_device_get_properties(device);
            entry.id = "device:" + entry.origin + ":" + deviceKey(properties, entry.name);
            if (properties)
                gst_structure_free(properties);
            if (found.contains(entry.id)) {
                gst_object_unref(device);
                continue;
            }
            found.emplace(entry.id, device); // takes the list's reference
            listed.push_back(std::move(entry));
        }
        g_list_free(list);
        std::sort(listed.begin(), listed.end(), [](auto const& a, auto const& b) { return a.id < b.id; });
        std::lock_guard lock(m_mutex);
        std::swap(m_devices, found);
        for (auto& [id, device] : found)
            gst_object_unref(device);
        return listed;
    }

    GstElement* makeSourceElement(std::string const& id) override
    {
        std::lock_guard lock(m_mutex);
        auto const entry = m_devices.find(id);
        if (entry == m_devices.end())
            return nullptr;
        return gst_device_create_element(entry->second, nullptr);
    }

    GstCaps* deviceCaps(std::string const& id) override
    {
        std::lock_guard lock(m_mutex);
        auto const entry = m_devices.find(id);
        return entry == m_devices.end() ? nullptr : gst_device_get_caps(entry->second);
    }

private:
    // Nobody runs a main loop on the monitor's bus; its hot-plug messages would pile up there for the life of the
    // process. The listing itself comes from the providers, so the messages are dropped.
    void dropBusMessages()
    {
        auto* bus = gst_device_monitor_get_bus(m_monitor);
        while (auto* message = gst_bus_pop(bus))
            gst_message_unref(message);
        gst_object_unref(bus);
    }

    GstDeviceMonitor* m_monitor;
    bool m_started = false;
    std::mutex m_mutex;
    std::map<std::string, GstDevice*> m_devices; // the last listing, for makeSourceElement
};

} // namespace

namespace {

/// The highest rate a framerate field allows: one fraction, a list of them, or a range.
double highestRate(GValue const* constValue)
{
    if (!constValue)
        return 0;
    // GStreamer's type macros cast to a non-const value; they only read it.
    auto* value = const_cast<GValue*>(constValue);
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        auto const denominator = gst_value_get_fraction_denominator(value);
        return denominator > 0 ? static_cast<double>(gst_value_get_fraction_numerator(value)) / denominator : 0;
    }
    if (GST_VALUE_HOLDS_LIST(value)) {
        double highest = 0;
        for (guint index = 0; index < gst_value_list_get_size(value); ++index)
            highest = std::max(highest, highestRate(gst_value_list_get_value(value, index)));
        return highest;
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(value))
        return highestRate(gst_value_get_fraction_range_max(value));
    return 0;
}

} // namespace

std::optional<DeviceJPEGMode> preferredJPEGMode(GstCaps const* caps)
{
    struct Mode {
        bool jpeg = false;
        int width = 0;
        int height = 0;
        double rate = 0;
    };
    std::vector<Mode> modes;
    for (guint index = 0; caps && index < gst_caps_get_size(caps); ++index) {
        auto const* structure = gst_caps_get_structure(caps, index);
        Mode mode;
        mode.jpeg = gst_structure_has_name(structure, "image/jpeg");
        if (!mode.jpeg && !gst_structure_has_name(structure, "video/x-raw"))
            continue;
        if (!gst_structure_get_int(structure, "width", &mode.width)
            || !gst_structure_get_int(structure, "height", &mode.height))
            continue;
        mode.rate = highestRate(gst_structure_get_value(structure, "framerate"));
        modes.push_back(mode);
    }
    // The size wanted is the largest the device gives in any mode; MJPEG is taken only when it gives that size
    // faster than every raw mode of the same size.
    auto const area = [](Mode const& mode) { return static_cast<long>(mode.width) * mode.height; };
    auto const largest
        = std::max_element(modes.begin(), modes.end(), [&](Mode const& a, Mode const& b) { return area(a) < area(b); });
    if (largest == modes.end())
        return std::nullopt;
    double jpegRate = 0;
    double rawRate = 0;
    for (auto const& mode : modes) {
        if (mode.width != largest->width || mode.height != largest->height)
            continue;
        (mode.jpeg ? jpegRate : rawRate) = std::max(mode.jpeg ? jpegRate : rawRate, mode.rate);
    }
    if (jpegRate <= rawRate)
        return std::nullopt;
    return DeviceJPEGMode { largest->width, largest->height };
}

std::unique_ptr<CaptureDeviceMonitor> makeGStreamerDeviceMonitor()
{
    return std::make_unique<GStreamerDeviceMonitor>();
}

} // namespace bridge
