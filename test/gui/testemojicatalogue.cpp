// The built-in emoji catalogue: its tabs, the size and order of its lists, the rules every row keeps, the
// record's stream form, and every row measured against the Unicode emoji data (the emoji-test.txt of the
// unicode-data package when it is installed, and always against ICU's emoji properties).
#include "emoji.h"

#include <QDataStream>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#ifdef VORLAN_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/uversion.h>
#endif

using namespace Quarn;

namespace {
// U+FE0F asks for the picture form of the character before it. The rows are kept without it, so it
// appears here only where a test forbids it or adds it to build a fully qualified sequence.
constexpr char32_t variationSelector = 0xFE0F;
constexpr char32_t joiner = 0x200D;
// The regional indicators run from A to Z without a gap, so a letter's code point is this one plus
// the letter's distance from 'a'. Two of them in a row make a flag.
constexpr char32_t regionalA = 0x1F1E6;
constexpr char32_t regionalZ = 0x1F1FF;

// The two rows that are written without the joiner of their Unicode sequence, so that each shows as two
// pictures.
const QStringList unjoinedRows { QStringLiteral(":rainbow_flag:"), QStringLiteral(":eye_in_speech_bubble:") };
// People wrestling takes no skin tone in Unicode 15.0's emoji data, so the catalogue's five toned wrestlers are no
// emoji sequences there either (each shows as the wrestlers and a colour swatch).
const QStringList tonedWrestlers { QStringLiteral(":wrestlers_tone1:"), QStringLiteral(":wrestlers_tone2:"),
    QStringLiteral(":wrestlers_tone3:"), QStringLiteral(":wrestlers_tone4:"), QStringLiteral(":wrestlers_tone5:") };
// Every other row is a sequence of the Unicode emoji data as it stands.

QString text(std::initializer_list<char32_t> codePoints)
{
    // A code point above U+FFFF becomes a surrogate pair, so size() of the result counts UTF-16
    // units: the two code points of a flag give a size of 4. Checks on the number of characters
    // therefore go through toUcs4().
    return QString::fromUcs4(std::data(codePoints), static_cast<qsizetype>(codePoints.size()));
}

// A catalogue record together with the place it was found at, so that a failing check over all
// lists can name the row.
struct Row
{
    QString list;
    int index = 0;
    Emoji emoji;
};

// The order matters: it has to be that of the tabs after the history, and it sets the order of
// allRows(), on which the comparison of the missing rows in againstIcuEmojiProperties() depends.
const QStringList listNames { QStringLiteral("people"), QStringLiteral("nature"), QStringLiteral("food"),
    QStringLiteral("activity"), QStringLiteral("travel"), QStringLiteral("objects"), QStringLiteral("symbols"),
    QStringLiteral("flags") };

// Flattens the eight lists into one, in the order of listNames and then by index. The list pointer
// is used unchecked, so a name that the catalogue does not know would crash here; list() gives
// null for such a name. Each call builds a new list, so iterators have to come from one stored
// result.
QList<Row> allRows()
{
    QList<Row> rows;
    for (const auto &name : listNames) {
        const auto *list = EmojiCatalogue::list(name);
        for (int i = 0; i < list->size(); ++i) {
            rows.append({ name, i, Emoji::fromVariant(list->at(i)) });
        }
    }
    return rows;
}

// Builds the message for a failed row, such as "flags[0] :flag_ac: U+1F1E6 U+1F1E8". Code points
// are padded to four digits, so 0xA9 reads U+00A9.
QString describe(const Row &row)
{
    QStringList points;
    for (const auto point : row.emoji._unicode.toUcs4()) {
        points << QStringLiteral("U+%1").arg(point, 4, 16, QLatin1Char('0')).toUpper();
    }
    return QStringLiteral("%1[%2] %3 %4").arg(row.list).arg(row.index).arg(row.emoji._shortname, points.join(u' '));
}

// Writes the record inside a QVariant, not by itself, because that is how QSettings serializes a
// user type. Reading it back thus also depends on the type being found again by its stored name.
Emoji roundTrip(const Emoji &emoji)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant::fromValue(emoji);
    }
    QDataStream in(bytes);
    QVariant read;
    in >> read;
    return Emoji::fromVariant(read);
}

// Asks about the string as a whole: two code points that are emoji one by one still fail unless
// they form one recommended sequence together. QString and ICU both hold UTF-16, so the cast
// converts nothing and the length is counted in code units.
bool hasRgiProperty(const QString &sequence)
{
    return u_stringHasBinaryProperty(
        reinterpret_cast<const UChar *>(sequence.utf16()), static_cast<int32_t>(sequence.size()), UCHAR_RGI_EMOJI);
}

// The emoji sequences of an emoji-test.txt, whatever their qualification.
QSet<QString> readEmojiTestFile(QFile &file)
{
    QSet<QString> sequences;
    while (!file.atEnd()) {
        const auto line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        // Keeps what stands before the first semicolon: "1F1E6 1F1E8   ; fully-qualified" becomes
        // the pieces "1F1E6" and "1F1E8". Without simplified() the padding would leave empty
        // pieces, and each of those would parse as 0 and add a U+0000 to the sequence.
        const auto points = line.section(u';', 0, 0).simplified().split(u' ');
        QList<char32_t> codePoints;
        for (const auto &point : points) {
            codePoints.append(point.toUInt(nullptr, 16));
        }
        sequences.insert(QString::fromUcs4(codePoints.constData(), codePoints.size()));
    }
    return sequences;
}
} // namespace

// The tests only read the catalogue and keep no state between them, so they can run singly and in
// any order.
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private slots:
    // Compares the tabs with listNames, so a list added to the catalogue has to be added there and
    // to the icon rows below as well.
    void categoryTable()
    {
        const auto &categories = EmojiCatalogue::categories();
        QCOMPARE(categories.size(), 9);
        QStringList labels;
        for (const auto &category : categories) {
            labels << category.label;
        }
        QCOMPARE(labels, QStringList { QStringLiteral("history") } + listNames);
        QCOMPARE(categories.at(0).emoji, text({ 0x231B, variationSelector }));
        // Both code points lie below U+10000, so two UTF-16 units here mean exactly the hourglass
        // and its selector.
        QCOMPARE(categories.at(0).emoji.size(), 2);
        QCOMPARE(categories.at(8).emoji, text({ 0x1F3C1 }));
        // The history is a tab but no catalogue list, and names are matched with their case. Null
        // is the answer in both cases, so a caller has to test the pointer before using it.
        QVERIFY(EmojiCatalogue::list(QStringLiteral("history")) == nullptr);
        QVERIFY(EmojiCatalogue::list(QStringLiteral("People")) == nullptr);

        // Every tab but the history's shows the text of a catalogue row, without a variation selector.
        const QStringList iconRows { QStringLiteral(":smirk:"), QStringLiteral(":evergreen_tree:"),
            QStringLiteral(":curry:"), QStringLiteral(":helicopter:"), QStringLiteral(":bullettrain_front:"),
            QStringLiteral(":bulb:"), QStringLiteral(":symbols:"), QStringLiteral(":checkered_flag:") };
        const auto rows = allRows();
        for (int i = 1; i < categories.size(); ++i) {
            // The search runs over all lists because a tab's picture may come from another list:
            // tab 8, flags, shows :checkered_flag:, which is the last row of travel. Tab i takes
            // entry i - 1, since the history at 0 has no entry.
            const auto row = std::find_if(rows.cbegin(), rows.cend(),
                [&](const Row &candidate) { return candidate.emoji._shortname == iconRows.at(i - 1); });
            QVERIFY(row != rows.cend());
            QCOMPARE(categories.at(i).emoji, row->emoji._unicode);
            // Counted in code points, as size() would give 2 for a single picture such as U+1F60F.
            QCOMPARE(categories.at(i).emoji.toUcs4().size(), 1);
        }
    }

    // An empty first or last shortname means that this end of the list is not checked. The sizes
    // add up to the 1421 rows that rulesOfEveryRow() expects, so a change to one list's length has
    // to be made in both places.
    void lists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("lastText");
        QTest::newRow("people") << QStringLiteral("people") << 207 << QStringLiteral(":grinning:") << text({ 0x1F600 })
                                << QStringLiteral(":briefcase:") << text({ 0x1F4BC });
        QTest::newRow("nature") << QStringLiteral("nature") << 160 << QString() << QString() << QString() << QString();
        QTest::newRow("food") << QStringLiteral("food") << 85 << QString() << QString() << QString() << QString();
        QTest::newRow("activity") << QStringLiteral("activity") << 139 << QStringLiteral(":space_invader:")
                                  << text({ 0x1F47E }) << QString() << QString();
        QTest::newRow("travel") << QStringLiteral("travel") << 118 << QString() << QString()
                                << QStringLiteral(":checkered_flag:") << text({ 0x1F3C1 });
        QTest::newRow("objects") << QStringLiteral("objects") << 180 << QString() << QString() << QString()
                                 << QString();
        QTest::newRow("symbols") << QStringLiteral("symbols") << 275 << QString() << QString() << QString()
                                 << QString();
        QTest::newRow("flags") << QStringLiteral("flags") << 257 << QStringLiteral(":flag_ac:")
                               << text({ 0x1F1E6, 0x1F1E8 }) << QStringLiteral(":flag_zw:")
                               << text({ 0x1F1FF, 0x1F1FC });
    }

    void lists()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QString, first);
        QFETCH(QString, firstText);
        QFETCH(QString, last);
        QFETCH(QString, lastText);

        const auto *list = EmojiCatalogue::list(name);
        QVERIFY(list);
        QCOMPARE(list->size(), size);
        for (const auto &element : *list) {
            // The type is checked before the record is read: fromVariant() turns any other type
            // into an empty record, which is not custom either and would slip through the next
            // check.
            QCOMPARE(element.metaType(), QMetaType::fromType<Emoji>());
            QVERIFY(!Emoji::fromVariant(element)._isCustom);
        }
        if (!first.isEmpty()) {
            QCOMPARE(Emoji::fromVariant(list->first())._shortname, first);
            QCOMPARE(Emoji::fromVariant(list->first())._unicode, firstText);
        }
        if (!last.isEmpty()) {
            QCOMPARE(Emoji::fromVariant(list->last())._shortname, last);
            QCOMPARE(Emoji::fromVariant(list->last())._unicode, lastText);
        }
        // Handing a list out shares it.
        QVERIFY(EmojiCatalogue::list(name)->constData() == list->constData());
    }

    // Rows at known places (counted from 0).
    void rowsByIndex_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shortname");
        QTest::addColumn<QString>("unicode");
        QTest::newRow("relaxed, no selector")
            << QStringLiteral("people") << 17 << QStringLiteral(":relaxed:") << text({ 0x263A });
        QTest::newRow("smirk") << QStringLiteral("people") << 25 << QStringLiteral(":smirk:") << text({ 0x1F60F });
        QTest::newRow("eyes") << QStringLiteral("people") << 174 << QStringLiteral(":eyes:") << text({ 0x1F440 });
        QTest::newRow("eye") << QStringLiteral("people") << 175 << QStringLiteral(":eye:") << text({ 0x1F441 });
        QTest::newRow("speech left") << QStringLiteral("symbols") << 21 << QStringLiteral(":speech_left:")
                                     << text({ 0x1F5E8 });
        // This row and the next one frame the clock faces: places 28 to 51 are 24 rows, one for
        // each half hour of a twelve-hour dial.
        QTest::newRow("first clock") << QStringLiteral("symbols") << 28 << QStringLiteral(":clock12:")
                                     << text({ 0x1F55B });
        QTest::newRow("last clock") << QStringLiteral("symbols") << 51 << QStringLiteral(":clock1130:")
                                    << text({ 0x1F566 });
        QTest::newRow("copyright") << QStringLiteral("symbols") << 197 << QStringLiteral(":copyright:")
                                   << text({ 0xA9 });
        QTest::newRow("registered") << QStringLiteral("symbols") << 198 << QStringLiteral(":registered:")
                                    << text({ 0xAE });
        QTest::newRow("tm") << QStringLiteral("symbols") << 199 << QStringLiteral(":tm:") << text({ 0x2122 });
        // A keycap is the plain character followed by U+20E3. Unicode's full form has a variation
        // selector between the two, which the catalogue leaves out.
        QTest::newRow("hash keycap") << QStringLiteral("symbols") << 200 << QStringLiteral(":hash:")
                                     << text({ 0x23, 0x20E3 });
        QTest::newRow("asterisk keycap") << QStringLiteral("symbols") << 201 << QStringLiteral(":asterisk:")
                                         << text({ 0x2A, 0x20E3 });
        // The digits follow each other from here, so zero at 202 puts nine at 211. A row inserted
        // earlier in the symbols list shifts every later index in this table.
        QTest::newRow("zero keycap") << QStringLiteral("symbols") << 202 << QStringLiteral(":zero:")
                                     << text({ 0x30, 0x20E3 });
        QTest::newRow("nine keycap") << QStringLiteral("symbols") << 211 << QStringLiteral(":nine:")
                                     << text({ 0x39, 0x20E3 });
        QTest::newRow("keycap ten") << QStringLiteral("symbols") << 212 << QStringLiteral(":keycap_ten:")
                                    << text({ 0x1F51F });
        QTest::newRow("symbols") << QStringLiteral("symbols") << 217 << QStringLiteral(":symbols:")
                                 << text({ 0x1F523 });
    }

    void rowsByIndex()
    {
        QFETCH(QString, list);
        QFETCH(int, index);
        QFETCH(QString, shortname);
        QFETCH(QString, unicode);
        // Neither the list pointer nor the index is checked here, so the table may hold only known
        // list names and indexes below the sizes given in lists_data().
        const auto emoji = Emoji::fromVariant(EmojiCatalogue::list(list)->at(index));
        QCOMPARE(emoji._shortname, shortname);
        QCOMPARE(emoji._unicode, unicode);
    }

    // The rules hold across all lists together, not list by list: a shortname or a text may occur
    // once in the whole catalogue.
    void rulesOfEveryRow()
    {
        const auto rows = allRows();
        QCOMPARE(rows.size(), 1421);
        static const QRegularExpression shortnamePattern(QStringLiteral("^:[a-z0-9_\\-]+:$"));
        QSet<QString> shortnames;
        QSet<QString> texts;
        qsizetype longest = 0;
        for (const auto &row : rows) {
            const auto what = describe(row);
            QVERIFY2(shortnamePattern.match(row.emoji._shortname).hasMatch(), qPrintable(what));
            // Both lookups come before the inserts, so the row named in a failure is the second of
            // the two that clash.
            QVERIFY2(!shortnames.contains(row.emoji._shortname), qPrintable(what));
            // The text has to be unique because the picker's history recognises an emoji by its
            // text; two rows with the same text would push each other out of it.
            QVERIFY2(!texts.contains(row.emoji._unicode), qPrintable(what));
            shortnames.insert(row.emoji._shortname);
            texts.insert(row.emoji._unicode);
            longest = std::max(longest, row.emoji._shortname.size());

            const auto points = row.emoji._unicode.toUcs4();
            // One code point is a plain picture; two are a keycap, a picture with its skin tone, a
            // flag or one of the unjoined rows.
            QVERIFY2(points.size() == 1 || points.size() == 2, qPrintable(what));
            QVERIFY2(!points.contains(variationSelector) && !points.contains(joiner), qPrintable(what));
            const bool regional = std::any_of(points.cbegin(), points.cend(),
                [](char32_t point) { return point >= regionalA && point <= regionalZ; });
            // The comparison works both ways: a row of the flags list without a regional indicator
            // fails, and so does a row elsewhere that has one.
            QVERIFY2(regional == (row.list == QLatin1String("flags")), qPrintable(what));
        }
        // The length includes both colons: the 31 characters between them in the name below make
        // 33.
        QCOMPARE(longest, 33);
        QVERIFY(shortnames.contains(QStringLiteral(":diamond_shape_with_a_dot_inside:")));
    }

    // Fourteen emoji of the activity list come in six forms: the emoji, then its five skin tones.
    void toneFamilies()
    {
        const auto &activity = EmojiCatalogue::activity();
        int families = 0;
        int twoPointRows = 0;
        for (int i = 0; i < activity.size(); ++i) {
            const auto emoji = Emoji::fromVariant(activity.at(i));
            if (emoji._unicode.toUcs4().size() == 2) {
                ++twoPointRows;
            }
            // Each family is found by its first toned row; the untoned emoji has to stand directly
            // before it and the other four tones directly after. The list opens with
            // :space_invader:, so i - 1 stays in range.
            if (!emoji._shortname.endsWith(QLatin1String("_tone1:"))) {
                continue;
            }
            ++families;
            const auto base = Emoji::fromVariant(activity.at(i - 1));
            // Drops the closing colon so that the tone can be appended: ":wrestlers:" gives
            // ":wrestlers", and with tone 1 ":wrestlers_tone1:".
            const auto baseName = base._shortname.chopped(1);
            for (int tone = 1; tone <= 5; ++tone) {
                const auto toned = Emoji::fromVariant(activity.at(i - 1 + tone));
                QCOMPARE(toned._shortname, baseName + QStringLiteral("_tone%1:").arg(tone));
                // The five skin tones are U+1F3FB to U+1F3FF, so tone 1 gives 0x1F3FA + 1 =
                // 0x1F3FB and tone 5 gives 0x1F3FF.
                QCOMPARE(toned._unicode, base._unicode + text({ char32_t(0x1F3FA + tone) }));
            }
        }
        QCOMPARE(families, 14);
        // Fourteen families with five toned rows each make 70, so no other row of this list has
        // two code points.
        QCOMPARE(twoPointRows, 70);

        // No other list holds a skin tone.
        for (const auto &row : allRows()) {
            if (row.list != QLatin1String("activity")) {
                QVERIFY2(!row.emoji._shortname.contains(QLatin1String("_tone")), qPrintable(describe(row)));
            }
        }
    }

    // Derives each flag's text from its shortname, so name and picture cannot drift apart.
    void flags()
    {
        const auto &flags = EmojiCatalogue::flags();
        QString previous;
        QSet<QString> regions;
        for (const auto &element : flags) {
            const auto emoji = Emoji::fromVariant(element);
            QVERIFY(emoji._shortname.startsWith(QLatin1String(":flag_")));
            // Six characters of ":flag_", two letters and the closing colon make 9. This has to
            // hold before the two letters are cut out at position 6.
            QCOMPARE(emoji._shortname.size(), 9);
            const auto region = emoji._shortname.mid(6, 2);
            // For ":flag_ac:" the letter a is 0 places from 'a' and gives U+1F1E6, and c is 2
            // places on and gives U+1F1E8.
            QCOMPARE(emoji._unicode,
                text({ regionalA + (region.at(0).unicode() - u'a'), regionalA + (region.at(1).unicode() - u'a') }));
            QCOMPARE(emoji._unicode.size(), 4);
            // Strictly greater, so the check proves both the alphabetical order and that no region
            // comes twice. The empty starting value sorts before any region and lets the first row
            // pass.
            QVERIFY2(region > previous, qPrintable(region));
            previous = region;
            regions.insert(region);
        }
        // None of these is an officially assigned country code of ISO 3166-1, so a list made from
        // that standard alone would lack them.
        for (const auto *region : { "ac", "cp", "dg", "ea", "eu", "ic", "ta", "xk" }) {
            QVERIFY2(regions.contains(QLatin1String(region)), region);
        }
        QVERIFY(!regions.contains(QStringLiteral("un")));
        // The other flags are rows of other lists.
        for (const auto &element : EmojiCatalogue::objects()) {
            QVERIFY(Emoji::fromVariant(element)._shortname != QLatin1String(":checkered_flag:"));
        }
    }

    void records()
    {
        const Emoji empty;
        QVERIFY(empty._unicode.isEmpty() && empty._shortname.isEmpty() && !empty._isCustom);
        // A variant of another type gives an empty record.
        const auto fromText = Emoji::fromVariant(QVariant(QStringLiteral("\U0001F600")));
        QVERIFY(fromText._unicode.isEmpty() && fromText._shortname.isEmpty() && !fromText._isCustom);
        // A stream stores a user type under its name, so a history written by one process can be
        // read by another only while this name leads to the type.
        QCOMPARE(QMetaType::fromName("Quarn::Emoji"), QMetaType::fromType<Emoji>());

        // QML reads the fields by name.
        const auto &meta = Emoji::staticMetaObject;
        Emoji grinning(text({ 0x1F600 }), QStringLiteral(":grinning:"));
        // Emoji is a gadget and no QObject, so its properties are read through the meta-object and
        // a pointer to the value.
        QCOMPARE(meta.property(meta.indexOfProperty("unicode")).readOnGadget(&grinning).toString(), grinning._unicode);
        QCOMPARE(meta.property(meta.indexOfProperty("shortname")).readOnGadget(&grinning).toString(),
            QStringLiteral(":grinning:"));
        QCOMPARE(meta.property(meta.indexOfProperty("isCustom")).readOnGadget(&grinning).toBool(), false);
    }

    // The stream keeps the two texts; whether a record is an image comes from its text alone.
    void streamForm_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("isCustom");
        QTest::addColumn<bool>("readBackCustom");
        // Written with the flag off and read back with it on. The rows after it show the limits of
        // the rule: the text has to begin with the reference, in lower case, and a flag set by
        // hand on other text is lost.
        QTest::newRow("image reference") << QStringLiteral("image://emoji/party") << false << true;
        QTest::newRow("capital I") << QStringLiteral("Image://emoji/party") << true << false;
        QTest::newRow("image reference later in the text") << QStringLiteral("x image://emoji") << true << false;
        QTest::newRow("custom flag on plain text") << QStringLiteral("\U0001F600") << true << false;
        QTest::newRow("plain") << QStringLiteral("\U0001F600") << false << false;
    }

    void streamForm()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, isCustom);
        QFETCH(bool, readBackCustom);
        const auto read = roundTrip(Emoji(unicode, QStringLiteral(":party:"), isCustom));
        QCOMPARE(read._unicode, unicode);
        QCOMPARE(read._shortname, QStringLiteral(":party:"));
        QCOMPARE(read._isCustom, readBackCustom);
    }

    void againstEmojiTestFile()
    {
        // The environment variable lets a run use another copy of the data; without it the path of
        // the installed package is taken. If the file cannot be opened, the test is skipped and
        // does not fail.
        const auto path
            = qEnvironmentVariable("VORLAN_EMOJI_TEST_FILE", QStringLiteral("/usr/share/unicode/emoji/emoji-test.txt"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            QSKIP(qPrintable(path + QStringLiteral(" is not installed (package unicode-data)")));
        }
        const auto sequences = readEmojiTestFile(file);
        // Catches a file that is cut short or in another format here, before it shows up as a long
        // list of missing rows.
        QVERIFY(sequences.size() > 4000);
        QStringList missing;
        for (const auto &row : allRows()) {
            if (!sequences.contains(row.emoji._unicode)) {
                missing << row.emoji._shortname;
            }
        }
        for (const auto &shortname : unjoinedRows) {
            // removeAll() returns how many entries it took out. Requiring 1 means the row really
            // was missing, so an exception that is no longer needed makes the test fail.
            QVERIFY2(missing.removeAll(shortname) == 1, qPrintable(shortname));
        }
        for (const auto &shortname : tonedWrestlers) {
            // The count is left unchecked here, so a data file that does list the toned wrestlers
            // passes too.
            missing.removeAll(shortname);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
        // With the joiner they are sequences of the file.
        QVERIFY(sequences.contains(text({ 0x1F3F3, variationSelector, joiner, 0x1F308 })));
        QVERIFY(sequences.contains(text({ 0x1F441, variationSelector, joiner, 0x1F5E8, variationSelector })));
    }

    // ICU's emoji properties carry the same data: a row is a recommended emoji as it stands or with a variation
    // selector after its first code point (the form the emoji test data lists fully qualified).
    void againstIcuEmojiProperties()
    {
#ifndef VORLAN_HAVE_ICU
        QSKIP("built without ICU (libicu-dev)");
#else
        UVersionInfo version;
        u_getUnicodeVersion(version);
        if (version[0] < 15) {
            QSKIP("ICU's Unicode data is older than 15.0");
        }
        QStringList missing;
        for (const auto &row : allRows()) {
            const auto &unicode = row.emoji._unicode;
            // The insert position counts UTF-16 units, so the selector goes after two units for
            // U+1F441 but after one for '#'. The hash keycap 23 20E3 thus becomes 23 FE0F 20E3.
            const auto firstLength = QChar::requiresSurrogates(unicode.toUcs4().first()) ? 2 : 1;
            auto qualified = unicode;
            qualified.insert(firstLength, QChar(char16_t(variationSelector)));
            // Both forms are needed: U+1F600 is recommended as it stands, while U+263A is so only
            // with the selector.
            if (!hasRgiProperty(unicode) && !hasRgiProperty(qualified)) {
                missing << row.emoji._shortname;
            }
        }
        // Compares content and order. The missing rows come in the order of allRows(), so the
        // wrestlers of the activity list stand before the two unjoined rows.
        QVERIFY2(missing == tonedWrestlers + unjoinedRows, qPrintable(missing.join(u' ')));
        // The wrestlers without a tone do pass, which shows that it is the added tone that makes
        // the five rows fail.
        QVERIFY(hasRgiProperty(text({ 0x1F93C })));
        QVERIFY(hasRgiProperty(text({ 0x1F3F3, variationSelector, joiner, 0x1F308 })));
        QVERIFY(hasRgiProperty(text({ 0x1F441, variationSelector, joiner, 0x1F5E8, variationSelector })));
        // The United Nations has a flag in Unicode but not in the catalogue.
        QVERIFY(hasRgiProperty(text({ regionalA + ('u' - 'a'), regionalA + ('n' - 'a') })));
#endif
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestEmojiCatalogue)
#include "testemojicatalogue.moc"
