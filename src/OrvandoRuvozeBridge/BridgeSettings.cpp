#include "BridgeSettings.h"

#include "http/HTTPServer.h"
#include "support/NetworkInterfaces.h"

#include <QUrl>

#include <optional>

namespace bridge {

namespace {

// A value of the wrong type reads as absent, so it falls back to its default.
std::optional<std::int64_t> storedInteger(QSettings const& settings, char const* key)
{
    auto const value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        bool ok = false;
        auto const number = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    bool ok = false;
    auto const number = value.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(number) : std::nullopt;
}

std::optional<QString> storedString(QSettings const& settings, char const* key)
{
    auto const value = settings.value(QLatin1String(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<bool> storedBool(QSettings const& settings, char const* key)
{
    auto const value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    auto const text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Only an https origin with no path can stand for the hosted Studio.
bool isOrigin(QString const& text)
{
    QUrl const url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.path().isEmpty()
        && !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
}

} // namespace

BridgeSettings readBridgeSettings(QSettings const& settings)
{
    BridgeSettings result;
    result.studioPort = storedPortOrDefault(storedInteger(settings, kStudioPortKey), 4777);
    result.oscControlPort = storedPortOrDefault(storedInteger(settings, kOSCControlPortKey), 5000);
    result.oscFeedbackPort = storedPortOrDefault(storedInteger(settings, kOSCFeedbackPortKey), 8000);
    result.networkInterfaceID = storedString(settings, kNetworkInterfaceKey).value_or(QString());
    result.playbackLayerName = storedString(settings, kPlaybackLayerKey).value_or(QStringLiteral("Playback"));
    result.suppressVectorworksViewerWarning = storedBool(settings, kSuppressViewerWarningKey).value_or(false);
    auto const origin = storedString(settings, kHostedStudioOriginKey);
    result.hostedStudioOrigin = origin && isOrigin(*origin)
        ? *origin
        : QString::fromUtf8(
            kDefaultHostedStudioOrigin.data(), static_cast<qsizetype>(kDefaultHostedStudioOrigin.size()));
    auto const budget = storedInteger(settings, kRequestBudgetBytesKey);
    result.requestBudgetBytes
        = budget && *budget > 0 ? static_cast<std::uint64_t>(*budget) : std::uint64_t { kDefaultRequestBudgetBytes };
    return result;
}

void QSettingsStore::store(SettingValues const& values)
{
    QSettings settings;
    for (auto const& [key, value] : values)
        settings.setValue(QLatin1String(key), value);
    settings.sync();
}

QString QSettingsStore::location() const
{
    return QSettings().fileName();
}

} // namespace bridge
