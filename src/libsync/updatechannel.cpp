#include "updatechannel.h"

#include <QHash>
#include <QMap>

namespace {

// Built on first use, so the constants below get their values whatever order the library's static
// initialisers run in.
const QHash<QString, UpdateChannel::ChannelName> &valueByName()
{
    static const QHash<QString, UpdateChannel::ChannelName> table {
        { QStringLiteral("invalid"), UpdateChannel::invalid },
        { QStringLiteral("daily"), UpdateChannel::daily },
        { QStringLiteral("beta"), UpdateChannel::beta },
        { QStringLiteral("stable"), UpdateChannel::stable },
        { QStringLiteral("enterprise"), UpdateChannel::enterprise },
    };
    return table;
}

const QMap<UpdateChannel::ChannelName, QString> &nameByValue()
{
    static const QMap<UpdateChannel::ChannelName, QString> table = [] {
        QMap<UpdateChannel::ChannelName, QString> result;
        for (auto it = valueByName().cbegin(); it != valueByName().cend(); ++it) {
            result.insert(it.value(), it.key());
        }
        return result;
    }();
    return table;
}

} // namespace

const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

UpdateChannel UpdateChannel::fromString(const QString &channelName)
{
    return UpdateChannel(valueByName().value(channelName, invalid));
}

QString UpdateChannel::toString() const
{
    return nameByValue().value(_channelName);
}

UpdateChannel UpdateChannel::mostStable(const UpdateChannel &channel, const UpdateChannel &other)
{
    return channel < other ? other : channel;
}

const UpdateChannel &UpdateChannel::defaultUpdateChannel()
{
    static const UpdateChannel channel(stable);
    return channel;
}

const UpdateChannel &UpdateChannel::defaultEnterpriseChannel()
{
    static const UpdateChannel channel(enterprise);
    return channel;
}

const QList<UpdateChannel> &UpdateChannel::defaultUpdateChannelList()
{
    static const QList<UpdateChannel> list { UpdateChannel(stable), UpdateChannel(beta), UpdateChannel(daily) };
    return list;
}

const QList<UpdateChannel> &UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list { UpdateChannel(stable), UpdateChannel(enterprise) };
    return list;
}
