/*
 * Builds the dialog in which the user edits the ignore patterns and chooses whether hidden files
 * are synced. The constructor lays out two panels, fills the table with fixed journal patterns
 * followed by the user's exclude file, and sets the switch from the folder commands. Edits stay in
 * the widgets until the dialog is accepted; only then are the table written to the user's file and
 * the hidden-files choice passed on. Restoring defaults refills the table alone and still needs an
 * accept to be saved.
 */
#include "ignorelisteditor.h"

#include "configfile.h"
#include "foldercommands.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace Quarn {

namespace {
// Builds a titled frame and hands back, through the two out parameters, the inner widget and the
// layout the caller fills. Object names derive from the given name, so "ignoredPatterns" yields
// "ignoredPatternsPanel" and "ignoredPatternsPanelContents". The dialog's style sheet selects by
// these names, so a change on either side must be made on both.
QFrame *makePanel(QWidget *parent, const QString &name, const QString &title, QWidget **contents,
    QBoxLayout **contentsLayout, QSizePolicy::Policy vertical)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(name + QStringLiteral("Panel"));
    panel->setFrameShape(QFrame::NoFrame);
    QSizePolicy policy(QSizePolicy::Preferred, vertical);
    // An expanding panel gets a stretch factor so that it takes the spare height when the dialog
    // grows; the inner widget gets the same further down, otherwise the title could share that
    // space.
    if (vertical == QSizePolicy::Expanding) {
        policy.setVerticalStretch(1);
    }
    panel->setSizePolicy(policy);
    panel->setAutoFillBackground(true);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setObjectName(name + QStringLiteral("PanelLayout"));

    auto *titleLabel = new QLabel(title, panel);
    titleLabel->setObjectName(name + QStringLiteral("PanelTitle"));
    QFont bold = titleLabel->font();
    bold.setWeight(QFont::Bold);
    titleLabel->setFont(bold);
    panelLayout->addWidget(titleLabel);

    *contents = new QWidget(panel);
    (*contents)->setObjectName(name + QStringLiteral("PanelContents"));
    (*contents)->setAutoFillBackground(false);
    (*contents)->setAttribute(Qt::WA_StyledBackground, false);
    (*contents)->setContentsMargins(0, 0, 0, 0);
    if (vertical == QSizePolicy::Expanding) {
        QSizePolicy contentsPolicy = (*contents)->sizePolicy();
        contentsPolicy.setVerticalStretch(1);
        (*contents)->setSizePolicy(contentsPolicy);
    }
    *contentsLayout = new QVBoxLayout(*contents);
    (*contentsLayout)->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(*contents);
    return panel;
}
} // namespace

// The commands must not be null and must outlive the dialog's acceptance: they are read here and
// called again when the dialog is accepted.
IgnoreListEditor::IgnoreListEditor(FolderCommands *commands, QWidget *parent)
    : QDialog(parent)
    , _commands(commands)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__IgnoreListEditor"));
    }
    resize(555, 609);
    setWindowTitle(tr("Ignored Files Editor"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *dialogLayout = new QVBoxLayout(this);
    dialogLayout->setObjectName(QStringLiteral("dialogLayout"));

    QWidget *globalContents = nullptr;
    QBoxLayout *globalLayout = nullptr;
    dialogLayout->addWidget(makePanel(this, QStringLiteral("globalIgnoreSettings"), tr("Global Ignore Settings"),
        &globalContents, &globalLayout, QSizePolicy::Minimum));
    globalLayout->setObjectName(QStringLiteral("globalIgnoreSettingsLayout"));
    auto *hiddenRow = new QHBoxLayout;
    hiddenRow->setObjectName(QStringLiteral("syncHiddenFilesRow"));
    auto *hiddenLabel = new QLabel(tr("Sync hidden files"), globalContents);
    hiddenLabel->setObjectName(QStringLiteral("syncHiddenFilesLabel"));
    _syncHiddenFiles = new SettingsSwitch(globalContents);
    _syncHiddenFiles->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    // The switch carries no text of its own, so assistive tools get the label's text as its name.
    _syncHiddenFiles->setAccessibleName(hiddenLabel->text());
    hiddenLabel->setBuddy(_syncHiddenFiles);
    hiddenRow->addWidget(hiddenLabel);
    hiddenRow->addStretch(1);
    hiddenRow->addWidget(_syncHiddenFiles);
    globalLayout->addLayout(hiddenRow);

    QWidget *patternContents = nullptr;
    QBoxLayout *patternLayout = nullptr;
    dialogLayout->addWidget(makePanel(this, QStringLiteral("ignoredPatterns"), tr("Files Ignored by Patterns"),
        &patternContents, &patternLayout, QSizePolicy::Expanding));
    patternLayout->setObjectName(QStringLiteral("ignoredPatternsLayout"));
    _table = new IgnoreListTableWidget(_commands, patternContents);
    _table->setObjectName(QStringLiteral("ignoreTableWidget"));
    patternLayout->addWidget(_table);

    _buttonBox = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    dialogLayout->addWidget(_buttonBox);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The selectors name the two panels and their contents, so the rounded background stays on the
    // panels and is not inherited by the widgets inside.
    setStyleSheet(QStringLiteral(
        "QFrame#globalIgnoreSettingsPanel, QFrame#ignoredPatternsPanel { background: palette(alternate-base); "
        "border: none; border-radius: 12px; margin: 0px; padding: 6px; }"
        "QWidget#globalIgnoreSettingsPanelContents, QWidget#ignoredPatternsPanelContents { background: "
        "transparent; }"));

    addJournalPatternRows();
    // Looked up once and captured by value below, so the file that was read is also the one
    // written.
    const QString userExcludeFile = ConfigFile().excludeFile(ConfigFile::UserScope);
    _table->readIgnoreFile(userExcludeFile, false);

    // Cancelling emits rejected instead, so neither the file nor the hidden-files setting is
    // touched.
    connect(this, &QDialog::accepted, this, [this, userExcludeFile] {
        _table->slotWriteIgnoreFile(userExcludeFile);
        _commands->setIgnoreHiddenFiles(hiddenFilesIgnored());
    });
    // This signal fires for each button of the box, which is why the slot checks the role itself.
    connect(_buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    // The switch says "sync" while the setting says "ignore", so the value is inverted here and
    // again in hiddenFilesIgnored(): ignoring set to true shows the switch off, and reading it
    // back gives true.
    _syncHiddenFiles->setChecked(!_commands->ignoreHiddenFiles());
}

IgnoreListEditor::~IgnoreListEditor() = default;

bool IgnoreListEditor::hiddenFilesIgnored() const
{
    return !_syncHiddenFiles->isChecked();
}

// Shared by the constructor and the restore step, so both put the same journal rows ahead of those
// read from a file.
void IgnoreListEditor::addJournalPatternRows()
{
    for (const auto &pattern :
        { QStringLiteral(".rodid_journal.db*"), QStringLiteral("._sync_*.db*"), QStringLiteral(".sync_*.db*") }) {
        _table->appendPatternRow(pattern, false, true);
    }
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // RestoreDefaults is the box's only button with the reset role; OK and Cancel also arrive here
    // and are left to their own connections.
    if (_buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole) {
        return;
    }
    // The table is emptied first, otherwise the rows added next would join the old ones.
    _table->slotRemoveAllItems();
    addJournalPatternRows();
    // Reads the system-wide list where the constructor reads the user's. The user's file keeps its
    // content until the dialog is accepted, and the hidden-files switch is left as it is.
    _table->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace Quarn
