/*
 * Turns the stored settings into a BridgeSettings value and writes single changes back. Reading
 * starts from a default-constructed result, and typed helpers return nothing for a missing or
 * unusable value, so a bad entry leaves its default in place without affecting the others. Writing
 * opens the application's own QSettings on each call, so the organisation and application names
 * must be set before then.
 */
#include "BridgeSettings.h"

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
    // Settings kept as text hand numbers back as strings, so these are parsed here: " 9000 " gives
    // 9000, while "90a" gives nothing.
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
    // The strict type check matters for INI files, where an unquoted comma makes QSettings return
    // a list, which is then treated as absent.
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
    // A trailing slash already counts as the path "/" and is refused; a port number is accepted.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.path().isEmpty()
        && !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
}

} // namespace

BridgeSettings readBridgeSettings(QSettings const& settings)
{
    BridgeSettings result;
    auto& services = result.services;
    // The field still holds its default when it is passed as the fallback, so no port default is
    // repeated here.
    auto const port = [&](char const* key, std::uint16_t& field) {
        field = storedPortOrDefault(storedInteger(settings, key), field);
    };
    port(kStudioPortKey, services.studioPort);
    port(kOSCControlPortKey, services.oscControlPort);
    port(kOSCFeedbackPortKey, services.oscFeedbackPort);
    if (auto const layer = storedString(settings, kPlaybackLayerKey))
        services.playbackLayerName = layer->toStdString();
    if (auto const origin = storedString(settings, kHostedStudioOriginKey); origin && isOrigin(*origin))
        services.hostedStudioOrigin = origin->toStdString();
    // Checked before the cast, because -1 would become a huge unsigned budget.
    if (auto const budget = storedInteger(settings, kRequestBudgetBytesKey); budget && *budget > 0)
        services.requestBudgetBytes = static_cast<std::size_t>(*budget);
    result.networkInterfaceID = storedString(settings, kNetworkInterfaceKey).value_or(QString()).toStdString();
    result.suppressVectorworksViewerWarning
        = storedBool(settings, kSuppressViewerWarningKey).value_or(result.suppressVectorworksViewerWarning);
    return result;
}

void QSettingsStore::store(SettingValues const& values)
{
    QSettings settings;
    for (auto const& [key, value] : values)
        settings.setValue(QLatin1String(key), value);
    // Without this, QSettings would write at a later time of its own, and an abrupt exit could
    // lose the change.
    settings.sync();
}

QString QSettingsStore::location() const
{
    return QSettings().fileName();
}

} // namespace bridge
