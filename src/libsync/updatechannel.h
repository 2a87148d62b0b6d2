#pragma once

#include "vorlansynclib.h"

#include <QList>
#include <QString>

#include <compare>

// The update channel the client follows, ordered from least to most stable. Everything that stores or
// shows a channel uses its name; everything that reads one from text goes through fromString, so a
// misspelt or stale name reads as Invalid, which callers replace with the default channel.
class VORLANSYNC_EXPORT UpdateChannel
{
public:
    enum ChannelName : qint32 {
        invalid = 0,
        daily = 1,
        beta = 2,
        stable = 3,
        enterprise = 4,
    };

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

    UpdateChannel(const UpdateChannel &other) = default;
    UpdateChannel(UpdateChannel &&other) = default;
    UpdateChannel &operator=(const UpdateChannel &other) = default;
    UpdateChannel &operator=(UpdateChannel &&other) = default;

    // Exact, case-sensitive match of one of the names; anything else is Invalid.
    static UpdateChannel fromString(const QString &channelName);
    QString toString() const;
    ChannelName channelName() const { return _channelName; }
    bool isValid() const { return _channelName != invalid; }

    std::strong_ordering operator<=>(const UpdateChannel &other) const
    {
        return static_cast<qint32>(_channelName) <=> static_cast<qint32>(other._channelName);
    }
    bool operator==(const UpdateChannel &other) const { return _channelName == other._channelName; }

    // The first one when both are equally stable.
    static UpdateChannel mostStable(const UpdateChannel &channel, const UpdateChannel &other);

    static const UpdateChannel &defaultUpdateChannel();
    static const UpdateChannel &defaultEnterpriseChannel();
    static const QList<UpdateChannel> &defaultUpdateChannelList();
    static const QList<UpdateChannel> &enterpriseUpdateChannelsList();

private:
    explicit UpdateChannel(ChannelName channelName)
        : _channelName(channelName)
    {
    }

    ChannelName _channelName = invalid;
};
