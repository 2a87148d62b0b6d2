#pragma once

// A test's object installed as the implementation of a seam (a Quarn::Seam: SyncFolders, FolderCommands, TrayHost,
// ApplicationHost, UserModel) for as long as it lives: the implementation installed before comes back after it. A
// member of the fake, made after the fake's base and gone before it.
template <typename T>
class SeamInstallation
{
public:
    explicit SeamInstallation(T *installed)
        : _installed(installed)
        , _before(T::exists() ? T::instance() : nullptr)
    {
        T::setInstance(_installed);
    }
    ~SeamInstallation()
    {
        if (T::exists() && T::instance() == _installed) {
            T::setInstance(_before);
        }
    }
    SeamInstallation(const SeamInstallation &) = delete;
    SeamInstallation &operator=(const SeamInstallation &) = delete;

    // Installs the fake again, after a test installed another.
    void reinstall() { T::setInstance(_installed); }
    // The implementation that was installed when the fake was made, or null.
    [[nodiscard]] T *before() const { return _before; }

private:
    T *_installed;
    T *_before;
};
