/*
 * Turns network interface choices into string-keyed maps, in the order given, so QML can read them
 * without a registered C++ type; no choices give an empty list.
 */
#include "ViewValues.h"

#include <QVariantMap>

namespace bridge {

namespace {

QString qt(std::string const& text)
{
    return QString::fromStdString(text);
}

} // namespace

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
