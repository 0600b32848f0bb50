#include "ViewValues.h"

#include <QVariantMap>

namespace bridge {

namespace {

QString qt(std::string const& text)
{
    return QString::fromStdString(text);
}

} // namespace

QVariantList viewValues(std::vector<BridgeSource> const& sources)
{
    QVariantList list;
    for (auto const& source : sources) {
        list.append(QVariantMap {
            { QStringLiteral("id"), qt(source.id) },
            { QStringLiteral("name"), qt(source.name) },
            { QStringLiteral("appName"), qt(source.appName) },
            { QStringLiteral("width"), static_cast<qlonglong>(source.width) },
            { QStringLiteral("height"), static_cast<qlonglong>(source.height) },
            { QStringLiteral("fps"), source.fps },
            { QStringLiteral("connected"), source.connected },
            { QStringLiteral("kind"), qt(source.kind) },
            { QStringLiteral("streamURL"), qt(source.streamURL) },
        });
    }
    return list;
}

QVariantList viewValues(std::vector<NetworkInterfaceChoice> const& choices)
{
    QVariantList list;
    for (auto const& choice : choices) {
        list.append(QVariantMap {
            { QStringLiteral("id"), qt(choice.id) },
            { QStringLiteral("name"), qt(choice.name) },
            { QStringLiteral("address"), qt(choice.address) },
        });
    }
    return list;
}

} // namespace bridge
