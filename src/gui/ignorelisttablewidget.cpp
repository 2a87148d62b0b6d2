/*
 * Fills a table from exclude files and writes the editable rows back, keeping the lines the table
 * leaves out. Reading gives each editable row an ascending id and stores the hidden lines under
 * the id of the row they stood in front of; writing walks the table and puts those lines back by
 * comparing ids. Read-only rows are marked by a missing enabled flag, which the writer and the
 * Remove button both test. The id counter and the list of carried lines are shared by reading,
 * clearing and writing, and the list has to stay sorted by id for the writer to work.
 */
#include "ignorelisttablewidget.h"

#include "foldercommands.h"
#include "userprompt.h"

#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTableWidget>

#include <limits>

Q_LOGGING_CATEGORY(lcIgnoreList, "brelmont.gui.ignorelist", QtInfoMsg)

namespace Quarn {

namespace {
constexpr int patternCol = 0;
constexpr int deletableCol = 1;
// The id of a row read from a file (ascending in file order); rows added later have none.
constexpr int rowIdRole = Qt::UserRole + 1;

// Whether a line is pattern text the table can show and write back byte for byte.
bool isShowableText(const QByteArray &line)
{
    // A NUL byte is valid UTF-8, so the decoding check below would let it through.
    if (line.contains('\0')) {
        return false;
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(line);
    // Re-encoding and comparing also catches what the decoder drops without an error, such as a
    // leading byte order mark.
    return !decoder.hasError() && text.toUtf8() == line;
}

QByteArray withoutLineEnd(QByteArray line)
{
    // The last line of a file may have no line end, so the byte is tested before it is cut. A
    // carriage return stays in the line.
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    return line;
}
} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(FolderCommands *commands, QWidget *parent)
    : QWidget(parent)
    , _commands(commands)
    , _table(new QTableWidget(this))
    , _addButton(new QPushButton(tr("Add"), this))
    , _removeButton(new QPushButton(tr("Remove"), this))
    , _removeAllButton(new QPushButton(tr("Remove all"), this))
    , _descriptionLabel(new QLabel(this))
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__IgnoreListTableWidget"));
    }
    resize(342, 378);
    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout_2"));

    _table->setObjectName(QStringLiteral("tableWidget"));
    _table->setColumnCount(2);
    _table->setHorizontalHeaderLabels({ tr("Pattern"), tr("Allow Deletion") });
    QSizePolicy tablePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tablePolicy.setVerticalStretch(1);
    _table->setSizePolicy(tablePolicy);
    _table->setMinimumHeight(120);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The table spans rows 0 to 3 of the first column: the three buttons take rows 0 to 2 beside
    // it, and the spacer in row 3 pushes them to the top.
    layout->addWidget(_table, 0, 0, 4, 1);

    _addButton->setObjectName(QStringLiteral("addPushButton"));
    _removeButton->setObjectName(QStringLiteral("removePushButton"));
    _removeAllButton->setObjectName(QStringLiteral("removeAllPushButton"));
    layout->addWidget(_addButton, 0, 1);
    layout->addWidget(_removeButton, 1, 1);
    layout->addWidget(_removeAllButton, 2, 1);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _descriptionLabel->setTextFormat(Qt::PlainText);
    _descriptionLabel->setWordWrap(true);
    _descriptionLabel->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                                  "Items where deletion is allowed will be deleted if they prevent a directory from "
                                  "being removed. This is useful for meta data."));
    layout->addWidget(_descriptionLabel, 4, 0, 1, 2);

    // Nothing is selected yet; slotItemSelectionChanged enables the button once an editable row is
    // current.
    _removeButton->setEnabled(false);
    connect(_table, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_removeButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_addButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_removeAllButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    _table->resizeColumnsToContents();
    _table->horizontalHeader()->setSectionResizeMode(patternCol, QHeaderView::Stretch);
    _table->verticalHeader()->setVisible(false);
}

IgnoreListTableWidget::~IgnoreListTableWidget() = default;

// For "# a", "*.tmp", "# b", "]*.bak", "# end" the first read gives "*.tmp" id 1 and "*.bak" id 2,
// and carries "# a" under 1, "# b" under 2 and "# end" under 3. Further files may be read into the
// same table; their ids go on from there.
void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly)) {
        return;
    }
    // Lines not shown collect here until the next shown row, which they are written in front of.
    QByteArray pending;
    // Set for exactly one line after a directive. Were the pair split, the governed line would
    // show up as an ordinary pattern and could be moved away from its condition.
    bool governedLineFollows = false;
    while (!ignores.atEnd()) {
        const QByteArray raw = ignores.readLine();
        const QByteArray line = withoutLineEnd(raw);
        QByteArray bare = line;
        // Only the test for a blank line uses this copy, so a line holding just a carriage return
        // counts as blank while the line itself keeps its bytes.
        if (bare.endsWith('\r')) {
            bare.chop(1);
        }
        // A version directive decides about the line after it: the pair stays together, as written.
        const bool directive = line.trimmed().startsWith("#!version");
        const bool carried = governedLineFollows || directive || bare.isEmpty() || line.startsWith('#')
            || line == "\\#*#" || !isShowableText(line);
        // Updated after it has been used for this line, so a directive that follows a directive is
        // carried and in turn governs the line after it.
        governedLineFollows = directive;
        if (carried) {
            // Read-only rows are never written, so the hidden lines of their file are dropped as
            // well.
            if (!readOnly) {
                pending += raw;
            }
            continue;
        }
        QString pattern = QString::fromUtf8(line);
        // A leading ']' is the file's mark for "Allow Deletion". It becomes the check box here,
        // and slotWriteIgnoreFile puts it back: "]*.bak" shows as "*.bak", checked.
        const bool deletable = pattern.startsWith(QLatin1Char(']'));
        if (deletable) {
            pattern.remove(0, 1);
        }
        const int row = appendPatternRow(pattern, deletable, readOnly);
        if (!readOnly) {
            // The id, not the row number, ties carried lines to their place, because row numbers
            // shift when a row is removed.
            const int id = _nextRowId++;
            _table->item(row, patternCol)->setData(rowIdRole, id);
            if (!pending.isEmpty()) {
                _carried.append({ id, pending });
                pending.clear();
            }
        }
    }
    if (!pending.isEmpty()) {
        // Carried lines after the last row stay after every row read so far.
        _carried.append({ _nextRowId++, pending });
    }
}

// Adds the row at the end and returns its index, which readIgnoreFile needs to attach the id. The
// table takes ownership of both items.
int IgnoreListTableWidget::appendPatternRow(const QString &pattern, bool deletable, bool readOnly)
{
    const int row = _table->rowCount();
    _table->setRowCount(row + 1);

    auto *patternItem = new QTableWidgetItem(pattern);
    _table->setItem(row, patternCol, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // These flags replace the default ones, so the cell can be toggled but neither edited as text
    // nor selected.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _table->setItem(row, deletableCol, deletableItem);

    if (readOnly) {
        // The cleared enabled flag is also the row's only read-only marker: slotWriteIgnoreFile
        // skips such rows, and slotItemSelectionChanged keeps Remove off for them.
        patternItem->setFlags(patternItem->flags() & ~Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() & ~Qt::ItemIsEnabled);
    }

    _removeAllButton->setEnabled(true);
    return row;
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    _table->setRowCount(0);
    // The carried lines belong to the rows just dropped. The id counter is not reset, so files
    // read afterwards still get ascending ids.
    _carried.clear();
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    QByteArray contents;
    int carriedIndex = 0;
    // Writes the carried lines due at or before the given id, each once. Comparing with "<="
    // rather than "==" keeps the lines of removed rows: if row 1 is gone, reaching row 2 writes
    // the lines stored under 1 and then those under 2.
    const auto writeCarriedUpTo = [&](int rowId) {
        while (carriedIndex < _carried.size() && _carried.at(carriedIndex).nextRowId <= rowId) {
            contents += _carried.at(carriedIndex).bytes;
            // The carried bytes may end with the file's last line, which can lack a line end;
            // without this the next pattern would be glued to it.
            if (!contents.endsWith('\n')) {
                contents += '\n';
            }
            ++carriedIndex;
        }
    };
    for (int row = 0; row < _table->rowCount(); ++row) {
        const auto *patternItem = _table->item(row, patternCol);
        const auto *deletableItem = _table->item(row, deletableCol);
        if (!patternItem || !patternItem->flags().testFlag(Qt::ItemIsEnabled)) {
            continue;
        }
        const QVariant id = patternItem->data(rowIdRole);
        // Rows added by hand have no id. They are written where they stand and release no carried
        // lines.
        if (id.isValid()) {
            writeCarriedUpTo(id.toInt());
        }
        const QString pattern = patternItem->text();
        // A pattern starting with '#' would be read back as a comment, so "#x" is written as
        // "\#x". With the deletion mark in front, as in "]#x", the '#' is no longer first and
        // needs no escape.
        if (deletableItem && deletableItem->checkState() == Qt::Checked) {
            contents += ']';
        } else if (pattern.startsWith(QLatin1Char('#'))) {
            contents += '\\';
        }
        contents += pattern.toUtf8();
        contents += '\n';
    }
    // Releases what is left: lines after the last row read, and lines whose following rows were
    // all removed.
    writeCarriedUpTo(std::numeric_limits<int>::max());

    QSaveFile ignores(file);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // open, a short write or a failed commit leaves the previous exclude file as it was.
    const bool written
        = ignores.open(QIODevice::WriteOnly) && ignores.write(contents) == contents.size() && ignores.commit();
    if (!written) {
        qCWarning(lcIgnoreList) << "Could not write the exclude file" << file << ignores.errorString();
        UserPrompt::warn(this, tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file));
    }
    _commands->rediscoverAllFolders();
}

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const auto *item = _table->currentItem();
    _removeButton->setEnabled(item && item->flags().testFlag(Qt::ItemIsEnabled));
}

// Only the row goes. Hidden lines that stood in front of it stay in the carried list and are
// written before the next remaining row that has an id, or at the end.
void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _table->removeRow(_table->currentRow());
    if (_table->rowCount() == 3) {
        _removeAllButton->setEnabled(false);
    }
}

void IgnoreListTableWidget::slotAddPattern()
{
    bool okClicked = false;
    const QString pattern = QInputDialog::getText(
        this, tr("Add Ignore Pattern"), tr("Add a new ignore pattern:"), QLineEdit::Normal, QString(), &okClicked);
    // Cancelling and confirming an empty text both leave the table unchanged.
    if (!okClicked || pattern.isEmpty()) {
        return;
    }
    // The new row is editable, unchecked and without an id, so it is written after the rows above
    // it and before the carried lines that end the file.
    appendPatternRow(pattern, false, false);
    _table->scrollToBottom();
}

} // namespace Quarn
