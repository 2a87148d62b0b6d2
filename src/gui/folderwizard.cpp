/*
 * Builds the wizard that sets up a new folder sync connection: a local folder, then a server
 * folder, then the choice of what to sync. The pages hand their results on through the wizard
 * itself, as the field "sourceFolder" and the properties "targetPath", "selectiveSyncBlackList"
 * and "useVirtualFiles". The two folder pages test the choice against the existing connections in
 * isComplete(), so a change reaches the Next button when completeChanged() is emitted. The server
 * tree is filled bit by bit from asynchronous listings, which are merged into what it already
 * holds. Both folder pages share a base class that keeps the warning label's colours readable when
 * palette or style change.
 */
#include "folderwizard.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "localfolderdialog.h"
#include "lscoljob.h"
#include "networkjobs.h"
#include "selectivesyncdialog.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The threshold is info, so the qCDebug lines below stay silent unless a logging rule turns them
// on.
Q_LOGGING_CATEGORY(lcFolderWizard, "brelmont.gui.folderwizard", QtInfoMsg)

namespace Quarn {

namespace {

// Looks the text up under a fixed translation context; tr() would use the class name, which is a
// different context from the one these strings are filed under.
QString sourcePageTr(const char *text)
{
    return QCoreApplication::translate("FolderWizardSourcePage", text);
}

QString targetPageTr(const char *text)
{
    return QCoreApplication::translate("FolderWizardTargetPage", text);
}

// The relative luminance of an opaque colour, from 0 (black) to 1 (white), as contrast is measured for reading.
double luminance(const QColor &colour)
{
    // Undoes the sRGB curve of one channel, since luminance adds up linear light: a channel of 0.5
    // gives ((0.5 + 0.055) / 1.055)^2.4, about 0.21. Values near black lie on the straight part of
    // the curve and are just divided.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Gives the same ratio whichever colour comes first, from 1 for equal colours to 1.05 / 0.05 = 21
// for black on white. The 0.05 also keeps the divisor above zero for black.
double contrast(const QColor &a, const QColor &b)
{
    const auto la = luminance(a);
    const auto lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The yellow of the warning bar under the label's own text colour: a dark amber under light text, a pale yellow
// under dark text, taken towards black or white until the text reads well on it (4.5:1), whatever the palette.
QColor warningBackground(const QColor &text)
{
    const bool lightText = !Theme::isDarkColor(text);
    const QColor tint = lightText ? QColor(92, 72, 0) : QColor(255, 244, 179);
    const QColor end = lightText ? QColor(Qt::black) : QColor(Qt::white);
    QColor colour = tint;
    // The contrast is tested before mixing, so a tint that already reads well is kept as it is.
    // Each step mixes from the original tint and not from the last result: step 5 turns the dark
    // amber's red of 92 into 46. Step 10 is plain black or white, and the loop ends there whatever
    // the contrast is.
    for (int step = 1; step <= 10 && contrast(text, colour) < 4.5; ++step) {
        const auto mix = [step](double from, double to) { return from + (to - from) * step / 10.0; };
        colour = QColor::fromRgbF(static_cast<float>(mix(tint.redF(), end.redF())),
            static_cast<float>(mix(tint.greenF(), end.greenF())), static_cast<float>(mix(tint.blueF(), end.blueF())));
    }
    return colour;
}

// The frame of a text field on the window: the palette's Mid, taken towards the field's text colour until it stands
// out from the window (1.5:1), as a dark desktop's Mid often is its window colour.
QColor fieldFrame(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor mid = palette.color(QPalette::Mid);
    const QColor text = palette.color(QPalette::Text);
    QColor colour = mid;
    // Works like the loop in warningBackground(), with the text colour as the far end: a Mid that
    // stands out enough is returned unchanged, and step 10 gives the text colour itself.
    for (int step = 1; step <= 10 && contrast(window, colour) < 1.5; ++step) {
        const auto mix = [step](double from, double to) { return from + (to - from) * step / 10.0; };
        colour = QColor::fromRgbF(static_cast<float>(mix(mid.redF(), text.redF())),
            static_cast<float>(mix(mid.greenF(), text.greenF())), static_cast<float>(mix(mid.blueF(), text.blueF())));
    }
    return colour;
}

// The field's base colour and a frame that shows on the window, from the palette of the page it sits on: the
// field's own palette is the style sheet's once it has one, and takes a desktop's new colours after the page.
void applyFieldStyle(QLineEdit *field, const QPalette &palette)
{
    // The colours are written into the sheet as fixed names, so a new palette does not reach the
    // field until this runs again; the server page's changeEvent() does that.
    const auto sheet = QStringLiteral("QLineEdit { background-color: %1; border: 1px solid %2; border-radius: 2px; "
                                      "padding: 2px 3px; } QLineEdit:focus { border-color: %3; }")
                           .arg(palette.color(QPalette::Base).name(), fieldFrame(palette).name(),
                               palette.color(QPalette::Highlight).name());
    // A style sheet set again, even the same text, sends the field another style change.
    if (field->styleSheet() != sheet) {
        field->setStyleSheet(sheet);
    }
}

// Only the background roles are replaced. The text colour that the background is worked out from
// stays as it was, so a second run gives the same result, which matters because setPalette() sends
// the label a change event that leads back here.
void applyWarningPalette(QLabel *label)
{
    QPalette palette = label->palette();
    const QColor colour = warningBackground(palette.color(QPalette::Active, label->foregroundRole()));
    // All three groups get the same colour, so the bar looks the same when the window loses focus
    // or the label is disabled.
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setBrush(group, QPalette::Window, QBrush(colour, Qt::SolidPattern));
        palette.setBrush(group, QPalette::Base, QBrush(colour, Qt::SolidPattern));
    }
    label->setPalette(palette);
}

// The events after which colours taken from a palette have to be worked out again. The pages'
// changeEvent() and the filter on the warning label share this test.
bool isStyleChange(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        return true;
    default:
        return false;
    }
}

// Looks at direct children only and compares the whole text, case included. Callers walk down a
// path by calling it once for every name, and a null result means that the tree does not hold that
// folder yet.
QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        auto *child = parent->child(i);
        if (child->text(0) == text) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

FormatWarningsWizardPage::~FormatWarningsWizardPage() = default;

// Moves the event filter from the former label to the new one, so that a label no longer in use
// stops triggering recolouring. Null is allowed and leaves the page without a label to colour.
void FormatWarningsWizardPage::setWarningLabel(QLabel *label)
{
    if (_warningLabel) {
        _warningLabel->removeEventFilter(this);
    }
    _warningLabel = label;
    if (_warningLabel) {
        _warningLabel->installEventFilter(this);
    }
    changeStyle();
}

// The label is watched as well as the page, since its palette or style can change without the page
// getting an event. The event is passed on, so the label still handles it itself.
bool FormatWarningsWizardPage::eventFilter(QObject *watched, QEvent *event)
{
    // Setting the same colours again sends no further change.
    if (watched == _warningLabel && isStyleChange(event)) {
        changeStyle();
    }
    return QWizardPage::eventFilter(watched, event);
}

void FormatWarningsWizardPage::changeStyle()
{
    if (_warningLabel) {
        applyWarningPalette(_warningLabel);
    }
}

void FormatWarningsWizardPage::changeEvent(QEvent *event)
{
    if (isStyleChange(event)) {
        changeStyle();
    }
    QWizardPage::changeEvent(event);
}

// The result is rich text for a label, so every warning is escaped on its way in. No warnings give
// an empty string, one gives the bare text, and two or more give a bulleted list.
QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings)
{
    if (warnings.isEmpty()) {
        return {};
    }
    if (warnings.size() == 1) {
        return Utility::escape(warnings.first());
    }
    QString result = QStringLiteral("<ul>");
    for (const auto &warning : warnings) {
        result += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    }
    return result + QStringLiteral("</ul>");
}

// --- local folder

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account, const FolderMan *folders)
    : _account(account)
    , _folders(folders)
    , _localFolderLineEdit(new QLineEdit(this))
    , _localFolderChooseBtn(new QPushButton(this))
    , _warnLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    setWindowTitle(sourcePageTr("Form"));
    resize(423, 174);

    auto *grid = new QGridLayout(this);
    auto *groupBox = new QGroupBox(sourcePageTr("Pick a local folder on your computer to sync"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto *row = new QHBoxLayout(groupBox);
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    // Read-only, so the text changes through takeChosenFolder() and not by typing.
    _localFolderLineEdit->setReadOnly(true);
    _localFolderLineEdit->setToolTip(sourcePageTr("Enter the path to the local folder."));
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    _localFolderChooseBtn->setText(sourcePageTr("&Choose …"));
    _localFolderChooseBtn->setToolTip(sourcePageTr("Click to select a local folder to sync."));
    row->addWidget(_localFolderLineEdit);
    row->addWidget(_localFolderChooseBtn);
    grid->addWidget(groupBox, 0, 0);

    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::StyledPanel);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setMargin(3);
    _warnLabel->hide();
    grid->addWidget(_warnLabel, 1, 0);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // Qt takes the star as the mark of a mandatory field and drops it from the name, so the later
    // page reads "sourceFolder". isComplete() is overridden without calling the base class, so its
    // own path check decides whether Next is enabled.
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QPushButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    setWarningLabel(_warnLabel);
}

FolderWizardLocalPath::~FolderWizardLocalPath() = default;

void FolderWizardLocalPath::initializePage()
{
    _warnLabel->hide();
    // The folder dialog opens by itself until a folder has been chosen once; cancelling keeps
    // _firstShow set. The zero timer puts it off until the event loop runs again, when the wizard
    // is done switching to this page.
    if (_firstShow) {
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    }
}

// The base class is not called, as it would reset the page's field and lose the chosen folder.
void FolderWizardLocalPath::cleanupPage()
{
    _warnLabel->hide();
}

// The check gives its verdict as a message, and an empty one means that the folder can be used.
// Asking for completeness also updates the warning label, so the reason is on show whenever Next
// is disabled. Changes to the path take effect here through the completeChanged() that
// takeChosenFolder() emits.
bool FolderWizardLocalPath::isComplete() const
{
    QUrl serverUrl = _account->url();
    // The user name goes into the local copy of the URL; without credentials the URL is checked as
    // it stands.
    if (const auto *credentials = _account->credentials()) {
        serverUrl.setUserName(credentials->user());
    }
    const auto path = QDir::fromNativeSeparators(_localFolderLineEdit->text());
    const auto message = _folders->checkPathValidityForNewFolder(path, serverUrl).second;
    const bool complete = message.isEmpty();

    _warnLabel->setWordWrap(true);
    if (complete) {
        _warnLabel->hide();
        _warnLabel->clear();
    } else {
        _warnLabel->show();
        _warnLabel->setText(formatWarnings({ message }));
    }
    return complete;
}

// Ends in takeChosenFolder() on both routes. A chooser that has been set answers at once, while
// the dialog is opened without waiting and answers from its finished signal.
void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const auto title = tr("Select the source folder");
    const auto shown = QDir::fromNativeSeparators(_localFolderLineEdit->text());
    const auto start = shown.isEmpty() ? QDir::homePath() : shown;
    if (_chooser) {
        takeChosenFolder(_chooser(this, title, start));
        return;
    }
    // One at a time; a closed one is gone, or about to be.
    if (_dialog && _dialog->isVisible()) {
        _dialog->raise();
        _dialog->activateWindow();
        return;
    }
    // A folder that exists or a new one to be made in one that exists. Its "Cancel" closes the dialog only: the
    // wizard stays, its "Choose" at hand.
    auto *dialog = new LocalFolderDialog(title, start, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _dialog = dialog;
    // finished comes for accepting and for cancelling alike, so both reach takeChosenFolder(). The
    // selection is read here while the dialog still exists: WA_DeleteOnClose deletes it later,
    // from the event loop. With the page as context, nothing is called once the page is gone.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const auto picked = dialog->selectedFiles();
        // Anything but one non-empty path counts as cancelled and is passed on as an empty string.
        const bool chosen = result == QDialog::Accepted && picked.size() == 1 && !picked.constFirst().isEmpty();
        takeChosenFolder(chosen ? QDir::cleanPath(picked.constFirst()) : QString());
    });
    dialog->open();
}

// An empty path means that nothing was chosen: the former folder stays in the field, and the
// dialog will open by itself again if it has done so until now. The field holds the native form,
// on Windows C:\Users\x for C:/Users/x, and readers turn it back.
void FolderWizardLocalPath::takeChosenFolder(const QString &chosen)
{
    if (!chosen.isEmpty()) {
        _localFolderLineEdit->setText(QDir::toNativeSeparators(chosen));
        _firstShow = false;
    }
    // Emitted after a cancel too, so the wizard asks isComplete() again and the page shows why it
    // cannot go on yet.
    Q_EMIT completeChanged();
}

// --- server folder

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account, const FolderMan *folders)
    : _account(account)
    , _folders(folders)
    , _folderTreeWidget(new QTreeWidget(this))
    , _addFolderButton(new QPushButton(this))
    , _refreshButton(new QPushButton(this))
    , _folderEntry(new QLineEdit(this))
    , _warnFrame(new QFrame(this))
    , _infoLabel(new QLabel(_warnFrame))
    , _warnLabel(new QLabel(_warnFrame))
{
    // The initialiser list makes both labels children of _warnFrame. Members are built in the
    // order the class declares them, so _warnFrame has to be declared before the labels.
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    setWindowTitle(targetPageTr("Form"));
    resize(520, 350);

    auto *grid = new QGridLayout(this);
    auto *groupBox = new QGroupBox(targetPageTr("Select a remote destination folder"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFlat(true);
    groupBox->setCheckable(false);
    auto *groupGrid = new QGridLayout(groupBox);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->setHeaderHidden(true);
    _folderTreeWidget->headerItem()->setText(0, targetPageTr("Folders"));
    groupGrid->addWidget(_folderTreeWidget, 0, 0, 4, 1);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    _addFolderButton->setText(targetPageTr("Create folder"));
    groupGrid->addWidget(_addFolderButton, 1, 1);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _refreshButton->setText(targetPageTr("Refresh"));
    groupGrid->addWidget(_refreshButton, 2, 1);
    groupGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    grid->addWidget(groupBox, 0, 0);

    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    grid->addWidget(_folderEntry, 1, 0);

    _warnFrame->setObjectName(QStringLiteral("warnFrame"));
    _warnFrame->setAutoFillBackground(true);
    _warnFrame->setFrameShape(QFrame::NoFrame);
    _warnFrame->setFrameShadow(QFrame::Raised);
    auto *warnRow = new QHBoxLayout(_warnFrame);
    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    _infoLabel->setWordWrap(true);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::NoFrame);
    _warnLabel->setFrameShadow(QFrame::Plain);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setWordWrap(true);
    _warnLabel->setMargin(3);
    warnRow->addWidget(_infoLabel);
    warnRow->addWidget(_warnLabel);
    grid->addWidget(_warnFrame, 2, 0);

    _warnFrame->hide();
    _folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);

    connect(_addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited comes from the user's typing and not from setText(), so the paths written into
    // the field by the other slots do not start a search of their own.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    // Every edit that matches no known folder restarts the timer, so the server is asked once
    // typing has paused for half a second and not for every letter.
    _lscolTimer.setInterval(500);
    _lscolTimer.setSingleShot(true);
    connect(&_lscolTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    // The column follows its widest entry and is not squeezed into the view, so deep or long names
    // can be scrolled to sideways.
    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTreeWidget->header()->setStretchLastSection(false);
    setWarningLabel(_warnLabel);
    // Needed once here, because changeEvent() reacts only to later changes.
    applyFieldStyle(_folderEntry, palette());
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    FormatWarningsWizardPage::changeEvent(event);
    if (isStyleChange(event)) {
        applyFieldStyle(_folderEntry, palette());
    }
}

FolderWizardRemotePath::~FolderWizardRemotePath() = default;

// The parent path is used for the dialog's text alone. slotCreateRemoteFolder() reads the current
// item again when the name comes in.
void FolderWizardRemotePath::slotAddRemoteFolder()
{
    const auto *current = _folderTreeWidget->currentItem();
    const auto parent = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");

    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("createRemoteFolderDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    // open() takes the slot by its text, so the name and the QString argument must match
    // slotCreateRemoteFolder exactly; a mismatch shows up at run time and not when building.
    dialog->open(this, SLOT(slotCreateRemoteFolder(QString)));
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty()) {
        return;
    }
    // One new folder, below the chosen one: a name that holds a slash or walks up would land somewhere else.
    if (folder.contains(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')) || folder == QLatin1String(".")
        || folder == QLatin1String("..")) {
        showWarn(
            tr("The folder name \"%1\" cannot be used: a name may not contain \"/\" or \"\\\", nor be \".\" or \"..\".")
                .arg(Utility::escape(folder)));
        return;
    }

    const auto *current = _folderTreeWidget->currentItem();
    QString fullPath;
    // The top item stores "/", which would give "//New", so for it the path starts out empty and
    // becomes "/New". Any other item stores its path without a leading slash: "Docs/2024" becomes
    // "Docs/2024/New".
    if (current && current != _folderTreeWidget->topLevelItem(0)) {
        fullPath = current->data(0, Qt::UserRole).toString();
    }
    fullPath += QLatin1Char('/') + folder;

    auto *job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// The order matters: slotRefreshFolders() empties the path field, so the new folder's path is
// written after it. slotLsColFolderEntry() then lists that path, and its answer puts the folder
// into the tree and selects it.
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcFolderWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    slotRefreshFolders();
    if (const auto *job = qobject_cast<AbstractNetworkJob *>(sender())) {
        _folderEntry->setText(job->path());
    }
    slotLsColFolderEntry();
}

// Credentials that the reply shows to be no longer valid get a message of their own. An account
// without credentials gets the general one.
void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcFolderWizard) << "webdav mkdir request failed:" << reply->error();
    if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    } else {
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
    }
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // a typed folder that does not exist yet is no error
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    // sender() is the job when a listing's signal led here; otherwise the reply's own error text
    // has to do. Either is escaped, as the label shows rich text.
    const auto error = job ? job->errorStringParsingBody() : reply->errorString();
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(error)));
}

// Listings name full paths on the server, while the tree works with paths below the account's
// root: with a root of "/dav/", "/dav/Docs/" becomes "Docs/". The root is fully decoded for the
// comparison, and a path that does not start with it comes back unchanged.
QString FolderWizardRemotePath::relativeToDavRoot(const QString &listedPath) const
{
    const auto root = _account->davUrl().path(QUrl::FullyDecoded);
    return listedPath.startsWith(root) ? listedPath.mid(root.size()) : listedPath;
}

// Notes the folders marked as encrypted, so that slotUpdateDirectories() can leave out what lies
// below them and slotCurrentItemChanged() can turn off folder creation in them.
void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it == properties.constEnd() || *it != QLatin1String("1")) {
        return;
    }
    // Slashes are taken off both ends because the tree items store their paths in that form, and
    // the later comparisons are exact.
    auto relative = relativeToDavRoot(path);
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    while (relative.startsWith(QLatin1Char('/'))) {
        relative.remove(0, 1);
    }
    _encryptedPaths.append(relative);
}

// Merges one listing into the tree, whether it is of the root, an expanded folder or a typed path.
// Names already there are found and kept, so listing a folder twice adds nothing twice; items
// leave the tree when slotRefreshFolders() clears it.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    // Made by whichever listing arrives first after a clear, since several may be under way at
    // once and their order is not fixed.
    auto *root = _folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(_folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }

    QStringList sorted = list;
    Utility::sortFilenames(sorted);
    for (const auto &entry : std::as_const(sorted)) {
        auto path = relativeToDavRoot(entry);
        // The encrypted folder itself stays in the tree and only its contents are skipped. For
        // "Secret", the path "Secret/" has 7 characters, which is not more than 6 + 1, so it is
        // kept; "Secret/a/" is skipped; "Secrets/" does not start with "Secret/" and is kept.
        const bool belowEncrypted
            = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&](const QString &encrypted) {
                  return path.size() > encrypted.size() + 1 && path.startsWith(encrypted + QLatin1Char('/'));
              });
        if (belowEncrypted) {
            continue;
        }
        // A trailing slash leaves an empty last part: "Docs/2024/" splits into "Docs", "2024" and
        // "", and the last is dropped. The root's own entry becomes an empty list, for which
        // recursiveInsert() does nothing.
        auto parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        recursiveInsert(root, parts, path);
    }
    // The listing names the listed folder first, with every folder in it: one without any shows no arrow.
    if (!sorted.isEmpty()) {
        // Everything else in the listing lies below the listed folder, so the shortest path is the
        // folder itself.
        const auto listed = *std::min_element(sorted.cbegin(), sorted.cend(),
            [](const QString &a, const QString &b) { return a.size() < b.size(); });
        auto *item = root;
        // Walks down from the top item by name. A name that is not in the tree makes item null,
        // and it stays null for the remaining parts.
        for (const auto &part : relativeToDavRoot(listed).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            item = item ? findFirstChild(item, part) : nullptr;
        }
        if (item) {
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        }
    }
    // The first expansion sends itemExpanded, which starts another listing of the root through
    // slotItemExpanded(). Expanding an item that is already open sends nothing, so this does not
    // go on in a circle.
    root->setExpanded(true);
}

// Takes the first name off the trail, finds or makes its item below parent, and goes on from there
// with the rest. Folders in between that have not been listed yet are made on the way, so a typed
// path several levels deep can be inserted in one go.
void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path)
{
    if (pathTrail.isEmpty()) {
        return;
    }
    const auto name = pathTrail.first();
    const auto parentPath = parent->data(0, Qt::UserRole).toString();
    // The top item's "/" is not used as a prefix: the first level stores "Docs", the next
    // "Docs/2024".
    const auto folderPath = parentPath == QLatin1String("/") ? name : parentPath + QLatin1Char('/') + name;

    auto *item = findFirstChild(parent, name);
    if (!item) {
        item = new QTreeWidgetItem(parent);
        static const QFileIconProvider iconProvider;
        item->setIcon(0, iconProvider.icon(QFileIconProvider::Folder));
        item->setText(0, name);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, Utility::escape(folderPath));
        // What the folder holds is not known yet, so it shows an arrow. Expanding it starts the
        // listing, after which slotUpdateDirectories() takes the arrow away if there is nothing
        // inside.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path);
}

// Selects the item for a path such as "/Docs/2024/", with or without the outer slashes; an empty
// path or "/" stands for the top item. Returns false, with the selection untouched, when the tree
// is empty or a part of the path is not loaded yet.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }

    auto *item = _folderTreeWidget->topLevelItem(0);
    if (!item) {
        return false;
    }
    if (!path.isEmpty()) {
        const auto parts = path.split(QLatin1Char('/'));
        for (const auto &part : parts) {
            item = findFirstChild(item, part);
            if (!item) {
                return false;
            }
        }
    }
    _folderTreeWidget->setCurrentItem(item);
    _folderTreeWidget->scrollToItem(item);
    return true;
}

// The listing is started before the tree is cleared, which works because its answer comes later,
// from the event loop. The encrypted paths are dropped along with the tree, as new listings
// collect them again.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    runLsColJob(QStringLiteral("/"));
    _folderTreeWidget->clear();
    _folderEntry->clear();
}

// The tree is filled on demand: expanding a folder asks the server for it, every time it is
// opened, and the answer is merged in.
void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    // The item is null when the selection has been dropped, as slotFolderEntryEdited() does for an
    // unknown path. The field is then left alone, so what the user is typing is not overwritten.
    if (item) {
        const auto path = item->data(0, Qt::UserRole).toString();
        _addFolderButton->setEnabled(!_encryptedPaths.contains(path));
        _folderEntry->setText(Utility::leadingSlashPath(path));
    }
    Q_EMIT completeChanged();
}

// A path the tree already holds is selected at once, and a search still waiting is called off. For
// any other path the selection is dropped, which disables Next until slotTypedPathFound() can
// select the folder.
void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        _lscolTimer.stop();
        return;
    }
    _folderTreeWidget->setCurrentItem(nullptr);
    _lscolTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    auto path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    auto *job = runLsColJob(path);
    // Takes off the connections runLsColJob() made to this page, so that the answer goes to
    // slotTypedPathFound(), which also selects the folder. Rewiring a job already started relies
    // on its answer arriving later, from the event loop.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

// The folders have to be inserted first, as selectByPath() finds only what is in the tree. It uses
// the text as it is now, so if the user has typed on, the older answer does not bring back the
// older path.
void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    selectByPath(_folderEntry->text());
}

LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(_account, path);
    // A listing still under way goes with the page; it holds the account.
    job->setParent(this);
    // The resource type tells folders from files in a WebDAV listing; the second property is what
    // slotGatherEncryptedPaths() looks for.
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArray(bmPropertyNamespace) + ":is-encrypted" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// Returns the reason why the folder cannot be chosen, or an empty string when nothing stands
// against it. isInfo must point to a bool; it ends up true only when the chosen folder lies inside
// a connection's folder.
QString FolderWizardRemotePath::conflictWithExistingFolders(const QString &targetPath, bool *isInfo) const
{
    *isInfo = false;
    const auto chosen = QDir::cleanPath(targetPath);
    // The closing slash keeps whole names apart: "/Documents/" does not start with "/Docs/",
    // although "/Documents" does start with "/Doc".
    const auto chosenWithSlash = Utility::trailingSlashPath(chosen);
    for (auto *folder : _folders->liveFolders()) {
        if (!folder->accountState() || folder->accountState()->account() != _account) {
            continue;
        }
        const auto serverPath = folder->remotePathTrailingSlash();
        const auto localPath = Utility::escape(folder->cleanPath());
        // The chosen folder is the connection's own or contains it, as "/Docs" does for
        // "/Docs/2024/". What that connection leaves out makes no difference in this case.
        if (chosen == QDir::cleanPath(serverPath) || serverPath.startsWith(chosenWithSlash)) {
            return tr("Please choose a different location. %1 is already being synced to %2.")
                .arg(Utility::escape(serverPath), localPath);
        }
        // The chosen folder lies inside the connection's. It may still be used when that
        // connection's selective sync leaves it out, as its files are then not synced twice.
        if (chosenWithSlash.startsWith(serverPath) && !leavesOut(folder, chosenWithSlash)) {
            // Refused all the same: the files below would be synced twice. The text names the connection that
            // already covers the chosen folder.
            *isInfo = true;
            if (serverPath == QLatin1String("/")) {
                return wholeAccountSyncedText(localPath);
            }
            return tr("Please choose a different location. %1 lies inside %2, which is already being synced to %3.")
                .arg(Utility::escape(targetPath), Utility::escape(serverPath), localPath);
        }
    }
    return {};
}

// The caller must have checked that the chosen path starts with the connection's server path, as
// that many characters are cut off. With "/Docs/" as the connection and "/Docs/2024/Jan/" as the
// choice, "2024/Jan/" remains, and an entry "2024/" covers it. An entry "/" leaves out everything.
bool FolderWizardRemotePath::leavesOut(Folder *folder, const QString &chosenWithSlash)
{
    const auto excluded = excludedFolders(folder);
    const auto below = QStringView(chosenWithSlash).mid(folder->remotePathTrailingSlash().size());
    return std::any_of(excluded.cbegin(), excluded.cend(), [below](const QString &entry) {
        return entry == QLatin1String("/") || below.startsWith(Utility::trailingSlashPath(entry));
    });
}

QStringList FolderWizardRemotePath::excludedFolders(Folder *folder)
{
    bool ok = false;
    auto excluded = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // An unreadable list vouches for nothing left out.
    if (!ok) {
        return {};
    }
    // An empty entry names no folder, yet it would make the list look as if something were left
    // out, and folderSyncingWholeAccount() asks whether it is empty.
    excluded.removeAll(QString());
    return excluded;
}

// Expects the path to be escaped already, as the text goes to a rich text label.
QString FolderWizardRemotePath::wholeAccountSyncedText(const QString &escapedLocalPath)
{
    return tr("The whole account is already being synced to %1. Every server folder is synced there already; to "
              "sync one elsewhere, remove that folder sync connection first.")
        .arg(escapedLocalPath);
}

// Returns the local folder of the first connection that syncs the account's root with nothing left
// out, or an empty string. A root connection with exclusions does not count, since the folders it
// leaves out can still be chosen.
QString FolderWizardRemotePath::folderSyncingWholeAccount() const
{
    for (auto *folder : _folders->liveFolders()) {
        if (folder->accountState() && folder->accountState()->account() == _account
            && folder->remotePathTrailingSlash() == QLatin1String("/") && excludedFolders(folder).isEmpty()) {
            return folder->cleanPath();
        }
    }
    return {};
}

bool FolderWizardRemotePath::isComplete() const
{
    const auto *current = _folderTreeWidget->currentItem();
    if (!current) {
        return false;
    }
    const auto targetPath = Utility::leadingSlashPath(current->data(0, Qt::UserRole).toString());
    // The selective sync page reads its folder from this property. It is written before the
    // conflict check, so it follows the selection even when that is refused.
    if (wizard()) {
        wizard()->setProperty("targetPath", targetPath);
    }

    // Two connections over one server tree would each keep a journal of it and fight over every change, so
    // the chosen folder may neither be an existing connection's folder nor lie inside or around one.
    // The reason is shown where the page shows its messages, as Next stays disabled.
    bool isInfo = false;
    const auto conflict = conflictWithExistingFolders(targetPath, &isInfo);
    if (conflict.isEmpty()) {
        return true;
    }
    showWarn(conflict);
    return false;
}

// Hides the whole frame for an empty message. The label shows rich text, so callers escape any
// path, name or server text they put in. It is const because isComplete() calls it.
void FolderWizardRemotePath::showWarn(const QString &message) const
{
    if (message.isEmpty()) {
        _warnFrame->hide();
        return;
    }
    _warnFrame->show();
    _infoLabel->hide();
    _warnLabel->show();
    _warnLabel->setText(message);
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    // When the account's whole server is synced already, no choice can be made: the page says why at once.
    if (const auto covering = folderSyncingWholeAccount(); !covering.isEmpty()) {
        showWarn(wholeAccountSyncedText(Utility::escape(covering)));
    }
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

// --- what to sync

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account, const FolderCommands *commands)
    : _selectiveSync(new SelectiveSyncWidget(account, commands, this))
{
    setObjectName(QStringLiteral("FolderWizardSelectiveSyncPage"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSync);

    const auto *theme = Theme::instance();
    // Offered only where it works: the cloud-files mode on a machine that cannot mount is no choice.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && bestAvailableVfsMode() != Vfs::Off
        && Vfs::checkMachineAvailability(bestAvailableVfsMode())) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesText(), this);
        _virtualFilesCheckBox->setObjectName(QStringLiteral("virtualFilesCheckBox"));
        // clicked comes from the user and not from setChecked(), so ticking the box from code does
        // not open the opt-in dialog. stateChanged comes in both cases and keeps the folder choice
        // enabled only while the box is unticked.
        connect(
            _virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { _selectiveSync->setEnabled(state == Qt::Unchecked); });
        // Set after the connections are made, so that a box ticked from the start also disables
        // the folder choice.
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        layout->addWidget(_virtualFilesCheckBox);
    }
}

FolderWizardSelectiveSync::~FolderWizardSelectiveSync() = default;

QString FolderWizardSelectiveSync::virtualFilesText() const
{
    return tr("Use virtual files instead of downloading content immediately %1")
        .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)"));
}

// "Docs/2024" gives "2024". The account's root has no last name, so the application's name stands
// in for it.
QString FolderWizardSelectiveSync::rootNameOf(const QString &targetPath) const
{
    const auto name = QFileInfo(targetPath).fileName();
    return name.isEmpty() ? Theme::instance()->appName() : name;
}

void FolderWizardSelectiveSync::initializePage()
{
    auto targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/'))) {
        targetPath.remove(0, 1);
    }
    // An entry "/" stands for everything, so such a theme starts with no folder picked.
    const QStringList initialBlockList
        = Theme::instance()->wizardSelectiveSyncDefaultNothing() ? QStringList { QStringLiteral("/") } : QStringList();
    _selectiveSync->setFolderInfo(targetPath, rootNameOf(targetPath), initialBlockList);

    if (_virtualFilesCheckBox) {
        // A drive's root cannot take virtual files, so the box is unticked and locked, and its
        // text gives the reason.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard()->field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesCheckBox->setText(tr("Virtual files are not supported for Windows partition roots as local "
                                              "folder. Please choose a valid subfolder under drive letter."));
        } else {
            // State, lock and text are all set anew, because the user may have gone back from a
            // drive's root and picked another folder. A theme that enforces the mode then ticks
            // the box and locks it.
            _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesCheckBox->setText(virtualFilesText());
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setEnabled(false);
            }
        }
    }
    QWizardPage::initializePage();
}

// On the way back the folder is handed over again without a block list. The path keeps its leading
// slash here, which makes no difference to rootNameOf(), as that looks at the part after the last
// slash.
void FolderWizardSelectiveSync::cleanupPage()
{
    const auto targetPath = wizard()->property("targetPath").toString();
    _selectiveSync->setFolderInfo(targetPath, rootNameOf(targetPath));
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    if (_virtualFilesCheckBox->isChecked()) {
        // The answer comes later, when the page may be gone, so the box is held by a QPointer.
        // Declining unticks it, and stateChanged then enables the folder choice again.
        Utility::showVirtualFilesOptInDialog(this, [box = QPointer<QCheckBox>(_virtualFilesCheckBox)](bool enable) {
            if (!enable && box) {
                box->setChecked(false);
            }
        });
    }
}

// Writes the wizard's last two results, and does so only when the page may be left. A false return
// keeps the wizard on this page.
bool FolderWizardSelectiveSync::validatePage()
{
    // Whatever mode this machine offers is the one the box stands for; the suffix mode is no less a choice.
    const auto mode = bestAvailableVfsMode();
    const bool useVirtualFiles = mode != Vfs::Off && _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        // The constructor asked whether the machine can do this at all; here the chosen local
        // folder is tested too, which was not known then.
        const auto availability
            = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), mode);
        if (!availability) {
            UserPrompt::Question question;
            question.icon = QMessageBox::Warning;
            question.title = tr("Virtual files are not supported at the selected location");
            question.text = availability.error();
            question.buttons = QMessageBox::Ok;
            question.parent = this;
            // Does not wait for the user: the message stays open while this returns and the wizard
            // remains on the page.
            UserPrompt::askWithoutWaiting(question, {}, this, [](QMessageBox::StandardButton) {});
            return false;
        }
    }
    // With virtual files the property is an invalid QVariant and not an empty list, so "no choice
    // was made" can be told apart from "nothing is left out".
    wizard()->setProperty(
        "selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->createBlackList()));
    wizard()->setProperty("useVirtualFiles", useVirtualFiles);
    return true;
}

// --- the wizard

FolderWizard::FolderWizard(AccountPtr account, const FolderMan *folders, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account, folders))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account, folders))
{
    setObjectName(QStringLiteral("FolderWizard"));
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // setPage() makes the wizard the owner of the page.
    setPage(Page_Source, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    // With a single sync folder the page is not added and its pointer stays unset. QWizard by
    // default goes on to the next id in use, so it passes over the gap.
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account, folders);
        setPage(Page_Target, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    // setOptions() replaces the whole set, so any other option is switched off by this.
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
}

FolderWizard::~FolderWizard() = default;

// The source page opens its dialog from a timer once it is shown, so a chooser set right after
// construction is in time for it.
void FolderWizard::setDirectoryChooser(FolderWizardLocalPath::DirectoryChooser chooser)
{
    _folderWizardSourcePage->setDirectoryChooser(std::move(chooser));
}

void FolderWizard::relayout()
{
    // Setting the title format to itself makes the wizard lay out its header again.
    setTitleFormat(titleFormat());
}

// A page asks for layout when its contents change, as when a warning appears. The wizard's own
// layout follows from the event loop, after the page has handled the event, which is passed on
// here.
bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        QTimer::singleShot(0, this, &FolderWizard::relayout);
    }
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    // There is no current page before the wizard has been started, though it can be resized by
    // then.
    auto *page = currentPage();
    if (!page) {
        return;
    }
    // Wrapped text needs more height as the page gets narrower: if 260 are needed and the page has
    // 220, its minimum height becomes 260. A page whose layout does not depend on width reports
    // -1, which is never more than its height.
    const int height = page->heightForWidth(page->width());
    if (height > page->height()) {
        page->setMinimumSize(page->minimumSizeHint().width(), height);
        relayout();
    }
}

} // namespace Quarn
