// The emoji picker's models: the category tabs, the chosen category's list, and the history of picked emoji in
// the per-user settings store (a private folder here), read back as a later model and a later process see it.
#include "emoji.h"
#include "emojicategoriesmodel.h"
#include "emojimodel.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// Has to be the key that EmojiModel itself uses: the tests seed, clear and read back the model's
// history through it.
const auto historyKey = QStringLiteral("Editor/emojis");

QVariant emoji(const QString &unicode, const QString &shortname)
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// Makes a history comparable as plain names. An element that is no Emoji appears as its text in
// angle brackets, such as "<42>", because fromVariant() would turn it into an empty name and hide
// what it was.
QStringList shortnames(const QVariantList &list)
{
    QStringList result;
    for (const auto &element : list) {
        result << (element.metaType() == QMetaType::fromType<Emoji>() ? Emoji::fromVariant(element)._shortname
                                                                      : QStringLiteral("<%1>").arg(element.toString()));
    }
    return result;
}

// Returns the catalogue's own variant, as the picker would hand it on. An unknown shortname gives
// an invalid variant, so a misspelt name does not fail here but in the test that uses it.
QVariant catalogueRow(const QString &shortname)
{
    for (const auto *name : { "people", "nature", "food", "activity", "travel", "objects", "symbols", "flags" }) {
        for (const auto &element : *EmojiCatalogue::list(QLatin1String(name))) {
            if (Emoji::fromVariant(element)._shortname == shortname) {
                return element;
            }
        }
    }
    return {};
}
} // namespace

// All tests share one settings store in a temporary folder. initTestCase() points QSettings at it
// before the first settings object is made, and init() empties the history before each test, so no
// test sees another's picks.
class TestEmojiModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _store;

    // Stores the value as it is, whatever its type, so a test can also plant something that is no
    // list. The tests call it before they create the model.
    void seedHistory(const QVariant &value)
    {
        QSettings settings;
        settings.setValue(historyKey, value);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_store.isValid());
        QCoreApplication::setOrganizationDomain(QStringLiteral("vorlan.test"));
        QCoreApplication::setApplicationName(QStringLiteral("testemojimodel"));
        // A QSettings made without arguments takes its format, folder and file name from these
        // calls. They have to come first, as a settings object made earlier would keep the user's
        // real location.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _store.path());
    }

    // Runs before every row of a data table as well, so each row starts without a history.
    void init() { QSettings().remove(historyKey); }

    void categoriesModel()
    {
        EmojiCategoriesModel model;
        QCOMPARE(model.rowCount(), 9);
        // The row count ignores the parent index, so it is 9 even below a valid row.
        QCOMPARE(model.rowCount(model.index(3)), 9);
        // QAbstractListModel makes columnCount() private, so the call goes through the base class.
        QCOMPARE(static_cast<QAbstractItemModel &>(model).columnCount(), 1);
        QCOMPARE(model.data(model.index(0), 0).toString(), QStringLiteral("\u231B\uFE0F"));
        QCOMPARE(model.data(model.index(0), 1).toString(), QStringLiteral("history"));
        // The model's own roles 0 and 1 have the same numbers as Qt's display and decoration
        // roles, so asking for those yields the emoji and the label.
        QCOMPARE(model.data(model.index(8), Qt::DisplayRole).toString(), QStringLiteral("\U0001F3C1"));
        QCOMPARE(model.data(model.index(8), Qt::DecorationRole).toString(), QStringLiteral("flags"));
        for (int row = 0; row < 9; ++row) {
            QVERIFY(!model.data(model.index(row), 2).isValid());
            QVERIFY(!model.data(model.index(row), Qt::UserRole).isValid());
        }
        for (int role = 0; role < 3; ++role) {
            QVERIFY(!model.data(QModelIndex(), role).isValid());
            // Row 9 is one past the end, and index() answers that with an invalid index.
            QVERIFY(!model.data(model.index(9), role).isValid());
        }
        const QHash<int, QByteArray> roles { { 0, "emoji" }, { 1, "label" } };
        QCOMPARE(model.roleNames(), roles);
    }

    void lists()
    {
        EmojiModel model;
        QCOMPARE(model.people().size(), 207);
        QCOMPARE(model.flags().size(), 257);
        // Shared with the catalogue, not copied.
        QVERIFY(model.symbols().constData() == EmojiCatalogue::symbols().constData());
        // Reads the property by name, as QML does, and expects the same object that the getter
        // returns.
        QCOMPARE(model.property("emojiCategoriesModel").value<QAbstractListModel *>(), model.emojiCategoriesModel());
        QCOMPARE(model.emojiCategoriesModel()->rowCount(), 9);
    }

    void emptyStore()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        // A new model shows the history until a category is chosen, so an empty store leaves it
        // with nothing to show.
        QVERIFY(model.model().isEmpty());
    }

    // A size of 1 stands for the single seeded history entry, and changes is the number of
    // modelChanged signals after the first call.
    void chooseCategory_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("changes");
        QTest::newRow("people") << QStringLiteral("people") << 207 << 1;
        QTest::newRow("flags") << QStringLiteral("flags") << 257 << 1;
        // No signal, because a new model is already on the history.
        QTest::newRow("history again") << QStringLiteral("history") << 1 << 0;
        // The signal depends on the category's name and not on the list behind it: "People" leads
        // back to the history that is already shown, yet it is a new name and is signalled once.
        QTest::newRow("capital P: history") << QStringLiteral("People") << 1 << 1;
        QTest::newRow("empty: history") << QString() << 1 << 1;
        QTest::newRow("unknown: history") << QStringLiteral("animals") << 1 << 1;
    }

    void chooseCategory()
    {
        QFETCH(QString, category);
        QFETCH(int, size);
        QFETCH(int, changes);
        seedHistory(QVariantList { emoji(QStringLiteral("\U0001F600"), QStringLiteral(":grinning:")) });
        EmojiModel model;
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        model.setCategory(category);
        QCOMPARE(modelChanged.count(), changes);
        QCOMPARE(model.model().size(), size);
        // Setting the same category again must not add a signal, even for a name that the
        // catalogue does not know.
        model.setCategory(category);
        QCOMPARE(modelChanged.count(), changes);
        // A name without a catalogue list takes the other branch, where the seeded history is
        // expected.
        if (const auto *list = EmojiCatalogue::list(category)) {
            QVERIFY(model.model().constData() == list->constData());
            QVERIFY(model.property(qPrintable(category)).toList().constData() == list->constData());
        } else {
            QCOMPARE(shortnames(model.model()), QStringList { QStringLiteral(":grinning:") });
        }
    }

    // What picking does to a history, as the next read of the history gives it.
    void picking_data()
    {
        const auto a = emoji(QStringLiteral("\U0001F600"), QStringLiteral(":grinning:"));
        const auto b = emoji(QStringLiteral("\U0001F601"), QStringLiteral(":grin:"));
        const auto x = emoji(QStringLiteral("\U0001F602"), QStringLiteral(":joy:"));
        const auto y = emoji(QStringLiteral("\U0001F603"), QStringLiteral(":smiley:"));
        const auto aRenamed = emoji(QStringLiteral("\U0001F600"), QStringLiteral(":grinning_face:"));
        const auto nameless = emoji(QString(), QStringLiteral(":nameless:"));
        const auto plainText = QVariant(QStringLiteral("\U0001F605"));

        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QVariantList>("picked");
        QTest::addColumn<QStringList>("history");
        // The newest pick stands first: A, then B A, then A B, as the second pick of A moves it to
        // the front and does not double it.
        QTest::newRow("A, B, A") << QVariantList {} << QVariantList { a, b, a }
                                 << QStringList { QStringLiteral(":grinning:"), QStringLiteral(":grin:") };
        // Two records are the same emoji when their texts match. The newer record replaces the
        // older one, so its name is the one kept.
        QTest::newRow("same text, other name")
            << QVariantList { a, b } << QVariantList { aRenamed }
            << QStringList { QStringLiteral(":grinning_face:"), QStringLiteral(":grin:") };
        // All three copies of the picked emoji go and one comes back in front. The two :smiley:
        // entries both stay, since picking clears only copies of the picked emoji.
        QTest::newRow("every copy goes") << QVariantList { y, x, b, x, y, x } << QVariantList { x }
                                         << QStringList { QStringLiteral(":joy:"), QStringLiteral(":smiley:"),
                                                QStringLiteral(":grin:"), QStringLiteral(":smiley:") };
        // Read as a record, a plain text has an empty text. So do the nameless record and the
        // number 42, which therefore count as copies of it and are dropped, while the plain text
        // itself is stored unchanged.
        QTest::newRow("a plain text takes the place of records without text")
            << QVariantList { a, nameless, QVariant(42), b } << QVariantList { plainText }
            << QStringList { QStringLiteral("<\U0001F605>"), QStringLiteral(":grinning:"), QStringLiteral(":grin:") };
    }

    void picking()
    {
        QFETCH(QVariantList, stored);
        QFETCH(QVariantList, picked);
        QFETCH(QStringList, history);
        if (!stored.isEmpty()) {
            seedHistory(stored);
        }
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        for (const auto &value : picked) {
            model.emojiUsed(value);
        }
        // One signal for each pick, also when the emoji was already in the history.
        QCOMPARE(historyChanged.count(), picked.size());
        // The view reads the new history on its next read; no change of the model is signalled.
        QCOMPARE(modelChanged.count(), 0);
        QCOMPARE(shortnames(model.history()), history);
        QCOMPARE(shortnames(model.model()), history);
    }

    void historyHasNoLimit()
    {
        EmojiModel model;
        const auto &people = EmojiCatalogue::people();
        const auto &symbols = EmojiCatalogue::symbols();
        // Both lists have more than 150 rows and no text occurs twice in the catalogue, so no pick
        // replaces another and all 300 have to remain.
        QVariantList picked = people.mid(0, 150) + symbols.mid(0, 150);
        for (const auto &value : picked) {
            model.emojiUsed(value);
        }
        const auto history = model.history();
        QCOMPARE(history.size(), 300);
        QCOMPARE(Emoji::fromVariant(history.first())._shortname, Emoji::fromVariant(picked.last())._shortname);
        // The first pick ends up last; it is the first row of the people list.
        QCOMPARE(Emoji::fromVariant(history.last())._shortname, QStringLiteral(":grinning:"));
    }

    // The history outlives the model: a later model, and the store's file read afresh, give it back with the
    // records' types and their image flag recomputed.
    void historyIsKeptInTheStore()
    {
        {
            // The model lives only in this block, so what is read afterwards cannot come from its
            // memory.
            EmojiModel model;
            model.emojiUsed(catalogueRow(QStringLiteral(":flag_eu:")));
            model.emojiUsed(
                QVariant::fromValue(Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:"), true)));
            model.emojiUsed(catalogueRow(QStringLiteral(":hash:")));
        }
        // The reverse of the order in which they were picked, newest first.
        const QStringList expected { QStringLiteral(":hash:"), QStringLiteral(":party:"), QStringLiteral(":flag_eu:") };
        QCOMPARE(shortnames(EmojiModel().history()), expected);

        QSettings settings;
        // Writes pending changes to disk; the check that the file exists would otherwise depend on
        // when QSettings does so by itself.
        settings.sync();
        QVERIFY(QFile::exists(settings.fileName()));
        // Proves that the store lies in the temporary folder and that the user's own settings are
        // left alone.
        QVERIFY(settings.fileName().startsWith(_store.path()));
        QSettings fromFile(settings.fileName(), QSettings::IniFormat);
        const auto read = fromFile.value(historyKey).toList();
        QCOMPARE(shortnames(read), expected);
        QCOMPARE(Emoji::fromVariant(read.at(0))._unicode, QStringLiteral("\u0023\u20E3"));
        QVERIFY(Emoji::fromVariant(read.at(1))._isCustom);
        QVERIFY(!Emoji::fromVariant(read.at(2))._isCustom);
    }

    // A stored value that holds no list reads as an empty history; picking then starts a new one.
    void unreadableStore()
    {
        // A number converts to an empty list, so the model sees no history, and the first pick
        // replaces the number with a list of one.
        seedHistory(42);
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        model.emojiUsed(catalogueRow(QStringLiteral(":smirk:")));
        QCOMPARE(shortnames(model.history()), QStringList { QStringLiteral(":smirk:") });
    }
};

QTEST_GUILESS_MAIN(TestEmojiModel)
#include "testemojimodel.moc"
