#pragma once

// A test's object installed as the implementation of a seam (SyncFolders, FolderCommands, TrayHost, ApplicationHost, UserModel)
// for as long as it lives: the implementation installed before comes back after it. A member of the fake, made
// after the fake's base and gone before it.
template <typename Seam>
class SeamInstallation
{
public:
    explicit SeamInstallation(Seam *installed)
        : _installed(installed)
        , _before(Seam::exists() ? Seam::instance() : nullptr)
    {
        Seam::setInstance(_installed);
    }
    ~SeamInstallation()
    {
        if (Seam::exists() && Seam::instance() == _installed) {
            Seam::setInstance(_before);
        }
    }
    SeamInstallation(const SeamInstallation &) = delete;
    SeamInstallation &operator=(const SeamInstallation &) = delete;

    // Installs the fake again, after a test installed another.
    void reinstall() { Seam::setInstance(_installed); }
    // The implementation that was installed when the fake was made, or null.
    [[nodiscard]] Seam *before() const { return _before; }

private:
    Seam *_installed;
    Seam *_before;
};
