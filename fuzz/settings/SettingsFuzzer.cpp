// The settings reader on arbitrary configuration files and on values of every type a hand-edited or foreign file
// can hold: start-up never fails, every port it returns is one the bridge can bind, and every unusable value has
// become its default.
#include "BridgeSettings.h"
#include "http/HTTPServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr char const* kKeys[] = {
    bridge::kStudioPortKey,
    bridge::kOSCControlPortKey,
    bridge::kOSCFeedbackPortKey,
    bridge::kNetworkInterfaceKey,
    bridge::kPlaybackLayerKey,
    bridge::kSuppressViewerWarningKey,
    bridge::kHostedStudioOriginKey,
    bridge::kRequestBudgetBytesKey,
};

// Reads the fuzz input as records of (key, type, length, payload) and turns each into a typed value.
QVariant valueOf(std::uint8_t type, QByteArray const& payload)
{
    std::int64_t number = 0;
    std::memcpy(&number, payload.constData(), std::min<std::size_t>(sizeof number, std::size_t(payload.size())));
    double real = 0;
    std::memcpy(&real, payload.constData(), std::min<std::size_t>(sizeof real, std::size_t(payload.size())));
    switch (type % 7) {
    case 0:
        return QVariant::fromValue(number);
    case 1:
        return QVariant::fromValue(static_cast<int>(number));
    case 2:
        return QVariant(real);
    case 3:
        return QVariant(number % 2 == 0);
    case 4:
        return QVariant(QString::fromUtf8(payload));
    case 5:
        return QVariant(payload);
    default:
        return QVariant(QString::fromUtf8(payload).split(QLatin1Char(',')));
    }
}

void fillTyped(QSettings& settings, std::uint8_t const* data, std::size_t size)
{
    std::size_t offset = 0;
    while (offset + 3 <= size) {
        auto const key = kKeys[data[offset] % std::size(kKeys)];
        auto const type = data[offset + 1];
        auto const length = std::min<std::size_t>(data[offset + 2], size - offset - 3);
        QByteArray const payload(reinterpret_cast<char const*>(data + offset + 3), static_cast<qsizetype>(length));
        settings.setValue(QLatin1String(key), valueOf(type, payload));
        offset += 3 + length;
    }
}

bool isUsablePort(std::uint16_t port)
{
    return port >= 1024;
}

void checkSettings(QSettings const& settings)
{
    auto const whole = bridge::readBridgeSettings(settings);
    auto const& read = whole.services;
    bridge::ServiceSettings const defaults;
    require(read.studioPort == defaults.studioPort || isUsablePort(read.studioPort));
    require(read.oscControlPort == defaults.oscControlPort || isUsablePort(read.oscControlPort));
    require(read.oscFeedbackPort == defaults.oscFeedbackPort || isUsablePort(read.oscFeedbackPort));
    require(read.requestBudgetBytes > 0);
    require(QString::fromStdString(read.hostedStudioOrigin).startsWith(QLatin1String("https://"), Qt::CaseInsensitive));

    auto const layer = settings.value(QLatin1String(bridge::kPlaybackLayerKey));
    if (layer.typeId() == QMetaType::QString)
        require(read.playbackLayerName == layer.toString().toStdString());
    else
        require(read.playbackLayerName == defaults.playbackLayerName);

    // Reading is a pure function of what is stored.
    require(bridge::readBridgeSettings(settings) == whole);
}

QTemporaryDir& workFolder()
{
    // Memory-backed where possible: every input writes a file.
    static QTemporaryDir folder(
        QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm/bridge-fuzz-XXXXXX") : QString());
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static auto application = std::make_unique<QCoreApplication>(*argc, *argv);
    require(workFolder().isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A new file each time: QSettings caches files by name and might not see a rewrite within its clock's tick.
    static std::uint64_t counter = 0;
    auto const path = workFolder().filePath(QStringLiteral("settings-%1.conf").arg(++counter));
    bool const typed = data[0] & 1;
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly));
        if (!typed)
            file.write(reinterpret_cast<char const*>(data + 1), static_cast<qsizetype>(size - 1));
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        if (typed)
            fillTyped(settings, data + 1, size - 1);
        checkSettings(settings);
        // Nothing is written back: the reader never changes the user's file.
        if (typed)
            settings.clear();
    }
    QFile::remove(path);
    return 0;
}
