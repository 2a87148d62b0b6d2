#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace Quarn {

class SettingsSwitch;

// The Info page: the build's about text, the usage documentation and the legal notice, and the update box with
// the updater's status, the update channel, the automatic check and "Check Now". The updates box is hidden when
// there is no updater or update checks are switched off.
class InfoSettings : public QWidget
{
    Q_OBJECT
public:
    explicit InfoSettings(QWidget *parent = nullptr);
    ~InfoSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

public Q_SLOTS:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &newChannel);
    void restoreUpdateChannel();
    void slotShowLegalNotice();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    void buildForm();
    void customizeStyle();
    [[nodiscard]] QString aboutText() const;
    // The channel's entry: its display name, or the channel name itself when it has none.
    [[nodiscard]] QString channelEntryText(const QString &channel) const;
    void selectChannel(const QString &channel);

    QStringList _updateChannelsList;
    bool _channelListConnected = false;
    bool _restoreButtonConnected = false;
    bool _linksRouted = false;

    QLabel *_infoAndUpdatesLabel = nullptr;
    QPushButton *_usageDocumentationButton = nullptr;
    QPushButton *_legalNoticeButton = nullptr;
    QGroupBox *_updatesGroupBox = nullptr;
    QWidget *_updatesContainer = nullptr;
    QLabel *_updateStateLabel = nullptr;
    QLabel *_updateChannelLabel = nullptr;
    QComboBox *_updateChannel = nullptr;
    QPushButton *_restoreUpdateChannelButton = nullptr;
    QLabel *_autoCheckForUpdatesLabel = nullptr;
    QPushButton *_restartButton = nullptr;
    QPushButton *_updateButton = nullptr;
    SettingsSwitch *_autoCheckForUpdates = nullptr;
};

} // namespace Quarn
