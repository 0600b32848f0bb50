#include "VideoPipelineSettings.h"

#include <QStringList>
#include <QVariant>

namespace bridge {

namespace {

// An unquoted value with commas (as caps in a launch description have) reads back as a list of its parts; a
// quoted one reads as one text. Both stand for the line the user wrote.
QString settingText(QVariant const& value)
{
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

std::vector<VideoPipelineSetting> readVideoPipelineSettings(QSettings& settings)
{
    std::vector<VideoPipelineSetting> pipelines;
    auto const count = settings.beginReadArray(QString::fromLatin1(kVideoPipelinesKey));
    for (int index = 0; index < count; ++index) {
        settings.setArrayIndex(index);
        auto const description = settingText(settings.value(QStringLiteral("pipeline"))).trimmed();
        if (description.isEmpty())
            continue;
        auto const name = settingText(settings.value(QStringLiteral("name"))).trimmed();
        pipelines.push_back({ name.toStdString(), description.toStdString() });
    }
    settings.endArray();
    return pipelines;
}

std::vector<VideoPipelineSetting> readVideoPipelineSettings()
{
    QSettings settings;
    return readVideoPipelineSettings(settings);
}

} // namespace bridge
