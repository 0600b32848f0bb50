/*
 * Writes the endings that lead each capture into the same newest-frame queue and sink, behind
 * either a raw video conversion or a JPEG caps filter. A configured description is joined to both
 * endings as text, and those that parse are kept in order for the runtime to run in turn. A device
 * pipeline is assembled from elements instead, linking the source to one ending after another
 * until one fits.
 */
#include "PipelineDescriptions.h"

#include "GStreamerSupport.h"

#include <cctype>
#include <string_view>

namespace bridge {

namespace {

std::string newestFrameQueueAndSink()
{
    // A limit of 0 switches the byte and time limits off, leaving one buffer as the queue's only
    // limit. With drop=true a full sink discards its old frame instead of blocking.
    return std::string("queue name=") + kNewestFrameQueueName
        + " max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! " + "appsink name=" + kFrameSinkName
        + " max-buffers=1 drop=true";
}

/// Whether the description's last element is a bare `image/jpeg…` caps string.
bool endsInJPEGCaps(std::string const& description)
{
    // For "a ! image/jpeg,width=640" the text after the last "!" matches once its leading space is
    // gone; without a "!" the whole description is looked at.
    auto const separator = description.rfind('!');
    std::string_view last(description);
    last.remove_prefix(separator == std::string::npos ? 0 : separator + 1);
    while (!last.empty() && std::isspace(static_cast<unsigned char>(last.front())))
        last.remove_prefix(1);
    return last.starts_with("image/jpeg");
}

} // namespace

std::string rawVideoEnding()
{
    return "videoconvert ! video/x-raw,format={I420,YV12,NV12,NV21,YUY2,UYVY,P010_10LE,BGRx,BGRA} ! "
        + newestFrameQueueAndSink();
}

std::string jpegEnding(std::string const& caps)
{
    return "capsfilter caps=\"" + caps + "\" ! " + newestFrameQueueAndSink();
}

std::optional<std::string> parseProblem(std::string const& description)
{
    GError* error = nullptr;
    auto* parsed = gst_parse_launch(description.c_str(), &error);
    if (parsed)
        gst_object_unref(parsed);
    if (error || !parsed)
        return takeErrorText(error);
    return std::nullopt;
}

std::vector<std::string> configuredPipelineDescriptions(std::string const& userDescription, std::string& problem)
{
    std::vector<std::string> endings { rawVideoEnding(), jpegEnding() };
    if (endsInJPEGCaps(userDescription))
        std::swap(endings[0], endings[1]);
    std::vector<std::string> descriptions;
    std::optional<std::string> firstProblem;
    for (auto const& ending : endings) {
        auto description = userDescription + " ! " + ending;
        if (auto reason = parseProblem(description)) {
            // The reason reported is that of the likelier ending, which is tried first.
            if (!firstProblem)
                firstProblem = std::move(reason);
            continue;
        }
        descriptions.push_back(std::move(description));
    }
    if (descriptions.empty())
        problem = firstProblem.value_or("the description is empty");
    return descriptions;
}

GstElement* makeDevicePipeline(CaptureDeviceMonitor& monitor, std::string const& sourceID, std::string& problem)
{
    auto* source = monitor.makeSourceElement(sourceID);
    if (!source) {
        problem = "the source is gone";
        return nullptr;
    }
    auto* pipeline = gst_pipeline_new(nullptr);
    // The pipeline owns the source from here on, so releasing the pipeline on failure releases
    // both.
    gst_bin_add(GST_BIN(pipeline), source);
    auto* caps = monitor.deviceCaps(sourceID);
    auto const jpegMode = preferredJPEGMode(caps);
    if (caps)
        gst_caps_unref(caps);
    std::vector<std::string> endings;
    if (jpegMode) {
        // A mode of 1920 by 1080 gives "image/jpeg,width=1920,height=1080", and is then the only
        // ending tried.
        endings = { jpegEnding(
            "image/jpeg,width=" + std::to_string(jpegMode->width) + ",height=" + std::to_string(jpegMode->height)) };
    } else {
        endings = { rawVideoEnding(), jpegEnding() };
    }
    for (auto const& description : endings) {
        GError* error = nullptr;
        // TRUE exposes the unlinked sink pad of the first element on the bin, so the source can
        // link to the bin as a whole.
        auto* ending = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
        if (!ending) {
            problem = takeErrorText(error);
            continue;
        }
        if (error)
            g_error_free(error);
        gst_bin_add(GST_BIN(pipeline), ending);
        if (gst_element_link(source, ending))
            return pipeline;
        // The rejected ending is taken out, which also frees it, so the next one meets a pipeline
        // holding just the source.
        gst_bin_remove(GST_BIN(pipeline), ending);
        problem = "the device's output cannot be converted";
    }
    gst_object_unref(pipeline);
    return nullptr;
}

} // namespace bridge
